#include "starting_field.h"
void generate_gaussian(float*, const float*) {}
void generate_greene(float*, const float*) {}
