// The grid derived from the settings.
//
// Also, until the code that still reads them takes its grid and tables as
// parameters, the grid and the host arrays under program-wide names (the
// texel layouts of march_tables.h). Core code never reads them.
#pragma once

#include <vector>

#include "marlin/scenario.h"

namespace marlin {

// Refuses sizes that cannot be represented in 32-bit arithmetic (shift
// counts of 32 or more, products that overflow) with a message naming the
// option (marlin::Error). Called before anything else is done with them.
void check_grid_limits(const Settings& settings);

// The grid of settings that check_grid_limits accepts: 2^z_levels depth
// samples over max_depth, 2^range_levels steps over max_range.
Grid derive_grid(const Settings& settings);

// Depth (m) at which depth sample i lies for everything that asks whether
// a sample is in the water or the sediment: (i + 1/2)·delta_z, where the
// type-II sine transform of the march puts it.
double sample_depth(const Grid& grid, unsigned i);

} // namespace marlin

// transitional: removed at integration. The program-wide grid and host
// arrays, and the forms of the functions above that read or fill them.
extern unsigned z_steps;     // 2^z_levels depth samples
extern unsigned range_steps; // 2^range_levels range steps
extern double delta_z;       // m
extern double delta_r;       // m
extern double delta_kz;      // rad/m

extern std::vector<float> start_field;           // (z_steps * num_freqs/2) * 4
extern std::vector<float> depth;                 // range_steps * 4
extern std::vector<float> ssp;                   // z_steps * 4
extern std::vector<float> f0;                    // num_freqs (one float each)
extern std::vector<float> attenuation_table;     // (num_freqs/2) * 4
extern std::vector<float> wavenumber_table;      // (num_freqs/2) * 4
extern std::vector<float> delta_r_div_double_k0; // (num_freqs/2) * 4
extern std::vector<float> diffraction_table;     // (z_steps * num_freqs/2) * 4

double sample_depth(unsigned i);     // transitional: removed at integration
void check_grid_limits();            // transitional: removed at integration
void derive_grid();                  // transitional: removed at integration
// transitional: removed at integration. The arrays above sized for the
// program-wide settings and grid, zero-filled, with the messages of
// marlin::allocate_march_tables.
void allocate_host_arrays();
