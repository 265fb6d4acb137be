#include "results.h"
double abs_hankel0(double) { return 0; }
long receiver_sample(double, double, double) { return 0; }
void check_outputs() {}
void write_log(double) {}
void read_back() {}
double transmission_loss(double, double, double) { return 0; }
