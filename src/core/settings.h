// The command line's option table and the check of a Settings value
// (parse_command_line and usage_text are in marlin/scenario.h).
//
// Also, until the code that still reads them takes its settings as
// parameters, a scenario's settings under program-wide names: each is a
// field of installed_settings, except precision_format and
// enable_r300_hack, kept in the form the GL code uses. Core code never
// reads them. Host code only: no GL header is needed here.
#pragma once

#include <getopt.h>

#include <string>
#include <vector>

#include "marlin/scenario.h"

extern marlin::Settings installed_settings;

// Internal formats of the float textures (GL_RGBA32F_ARB, GL_RGBA16F_ARB),
// spelled out so that the settings stay free of GL headers.
constexpr unsigned FORMAT_RGBA32F = 0x8814;
constexpr unsigned FORMAT_RGBA16F = 0x881A;

extern double& alpha_water;        // -a, dB/km
extern double& alpha_sediment;     // -A, dB per wavelength
extern double& c0;                 // -c, m/s
extern double& c_sediment;         // -C, m/s
extern double& rho_water;          // -e, kg/m^3
extern double& rho_sediment;       // -E, kg/m^3
extern double& max_depth;          // -Z, m
extern double& max_range;          // -R, m
extern unsigned& z_levels;         // -z
extern unsigned& range_levels;     // -r
extern double& sponge_layer_start; // -s, m
extern double& zs;                 // -d, m
extern double& zr;                 // -D, m
extern unsigned& num_freqs;        // -n
extern unsigned& fft_cutoff;       // -f
extern unsigned& window_width;     // -x
extern unsigned& window_height;    // -y
extern double& z_nudge;            // -u
extern double& kz_nudge;           // -U
extern bool& use_greene;           // -g
extern std::string& depth_filename;   // -i
extern std::string& ssp_filename;     // -j
extern std::string& f0_filename;      // -k
extern std::string& results_filename; // -l
extern std::string& log_filename;     // -m
extern bool& no_display;           // -q
extern unsigned precision_format; // -1 selects FORMAT_RGBA16F
extern bool enable_r300_hack;     // -3
extern unsigned& truncate_bits;    // -t
extern double& alpha_sponge;       // no option

// Settings with long options only (the last block of the usage text).
// Empty file names mean the file is not written.
using Engine = marlin::EngineKind;
extern std::string& image_filename; // --image-file
extern std::string& tl_filename;    // --tl-file
extern std::string& grid_filename;  // --grid-file
extern Engine& engine;              // --engine
extern unsigned& threads;           // --threads, 0: one per core
extern bool& wide_angle;            // --wide-angle

const char* engine_name(Engine e);

// The built-in input file names (the default scenario in data/).
const char* default_depth_filename();
const char* default_ssp_filename();
const char* default_f0_filename();

// The option table handed to getopt_long: one entry per option in table
// order, then the all-zero terminator. Every code is the option's short
// letter (or, for an option with no short form, a code above 255).
extern const std::vector<option> longopts;
extern const char short_options[];

// transitional: removed at integration. The program-wide variables above
// from a Settings value, and back; reset_settings puts the built-in
// defaults back. Core code takes its settings as parameters instead.
void set_settings(const marlin::Settings& settings);
marlin::Settings current_settings();
void reset_settings();

namespace marlin {

// Refuses settings that make the whole computation meaningless (non-positive
// sound speeds, densities, depth or range), throwing marlin::Error.
void validate_settings(const Settings& settings);

} // namespace marlin
