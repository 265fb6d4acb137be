/*
 * Holds the storage of the program-wide grid sizes, spacings and host arrays.
 */
#include "grid.h"
unsigned z_steps, range_steps;
double delta_z, delta_r, delta_kz;
std::vector<float> start_field, depth, ssp, f0, support1, support2, delta_r_div_double_k0;
void check_grid_limits() {}
void derive_grid() {}
void allocate_host_arrays() {}
