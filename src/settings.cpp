#include "settings.h"
double alpha_water = 0.004, alpha_sediment = 0.5, c0 = 1491.0, c_sediment = 1700.0;
double rho_water = 1000.0, rho_sediment = 1500.0, max_depth = 512.0, max_range = 10240.0;
unsigned z_levels = 9, range_levels = 9;
double sponge_layer_start = 400.0, zs = 25.0, zr = 75.0;
unsigned num_freqs = 2, fft_cutoff = 128, window_width = 1024, window_height = 512;
double z_nudge = 0.5, kz_nudge = 0.5;
bool use_greene = false;
std::string depth_filename = "data/depth.txt", ssp_filename = "data/ssp.txt", f0_filename = "data/f0.txt";
std::string results_filename = "results.txt", log_filename = "log.txt";
bool no_display = false;
unsigned precision_format = FORMAT_RGBA32F;
bool enable_r300_hack = false;
unsigned truncate_bits = 0;
double alpha_sponge = 0.01;
void parse_options(int, char**) {}
void usage() { __builtin_trap(); }
void reset_settings() {}
void validate_settings() {}
