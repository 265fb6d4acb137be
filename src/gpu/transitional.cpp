// transitional: removed at integration. The passes' former signatures,
// which read the installed scenario (the program-wide settings, grid and
// host arrays), for the code outside the GPU library that still calls
// them (bench/floor.cpp, tests/physics/cpu_engine_test.cpp). Nothing in
// src/gpu calls them.
#include "fft_tables.h"
#include "glwindow.h"
#include "grid.h"
#include "precision.h"
#include "propagation.h"
#include "settings.h"
#include "shader.h"
#include "textures.h"

namespace {

// Reads the globals afresh on every call, so each forwarder below works with the values installed
// at that moment.
marlin::MarchSizes installed_sizes()
{
    marlin::MarchSizes m;
    m.z_levels = z_levels;
    m.z_steps = z_steps;
    m.range_levels = range_levels;
    m.range_steps = range_steps;
    // Two frequencies share a pair, so 64 frequencies give 32 pairs.
    m.pairs = num_freqs / 2;
    m.precision_format = GLenum(precision_format);
    m.r300_workaround = enable_r300_hack;
    m.truncate_bits = truncate_bits;
    return m;
}

RefractionSetup installed_refraction_setup()
{
    // The braces fill marlin::Grid by position: the two step counts come first, then the depth,
    // range and wavenumber spacings. Swapping two of the same type would still compile.
    return refraction_setup(current_settings(), marlin::Grid{z_steps, range_steps, delta_z, delta_r, delta_kz});
}

} // namespace

void create_shader_programs()
{
    // The argument selects the library's overload. Without it this function would call itself, and
    // the same holds for the other forwarders of the same name.
    create_shader_programs(enable_r300_hack);
}

void create_render_targets()
{
    create_render_targets(installed_sizes());
}

void upload_inputs()
{
    // The host arrays must hold their final values by now, because the tables are taken from them
    // here.
    marlin::MarchTables t;
    t.start_field = start_field;
    t.depth = depth;
    t.ssp = ssp;
    t.f0 = f0;
    t.attenuation_table = attenuation_table;
    t.wavenumber_table = wavenumber_table;
    t.delta_r_div_double_k0 = delta_r_div_double_k0;
    t.diffraction_table = diffraction_table;
    upload_inputs(installed_sizes(), t);
}

void build_fft_tables()
{
    build_fft_tables(installed_sizes());
}

void check_precision()
{
    check_precision(installed_sizes());
}

void load_starting_field()
{
    load_starting_field(installed_sizes());
}

void store(GLuint tex, unsigned int x)
{
    store(installed_sizes(), tex, x);
}

RefractionMedium installed_refraction_medium()
{
    return half_space_medium(installed_refraction_setup());
}

void refraction(GLuint tex, unsigned frameno)
{
    // One setup serves both the medium and the pass, so the two cannot disagree about settings or
    // grid.
    const RefractionSetup setup = installed_refraction_setup();
    refraction(setup, tex, frameno, half_space_medium(setup));
}

void refraction(GLuint tex, unsigned frameno, const RefractionMedium& medium)
{
    // The caller's medium replaces the half-space one that the overload above works out on every
    // call.
    refraction(installed_refraction_setup(), tex, frameno, medium);
}

void range_step(unsigned frameno)
{
    const RefractionSetup setup = installed_refraction_setup();
    range_step(installed_sizes(), setup, frameno, half_space_medium(setup));
}

void range_step(unsigned frameno, const RefractionMedium& medium)
{
    range_step(installed_sizes(), installed_refraction_setup(), frameno, medium);
}

GLWindow* open_window()
{
    // A local copy, so a change made to s while the window opens does not reach the installed
    // settings.
    marlin::Settings s = current_settings();
    return open_window(s);
}
