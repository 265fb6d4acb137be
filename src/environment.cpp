#include "environment.h"
void read_depth(const char*, float*) {}
void read_ssp(const char*, float*) {}
void read_f0(const char*, float*, float*) {}
void check_ssp_covers_water() {}
