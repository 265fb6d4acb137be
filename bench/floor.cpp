// The renderer's floor for the march: every range step draws the same
// number of passes of the same shapes as marlin (reorder, the transform
// stages by the strategy fft_cutoff selects, premultiply, diffraction,
// postmultiply, stages, reorder, refraction, each followed by the exchange,
// then the store of the column), but every pass only copies one texel per
// fragment. What marlin spends beyond this is the cost of its own
// fragment programs.
//
// Takes marlin's command line (only the grid options matter) and prints
// "Simulation took %.3f seconds." read from the same clock at the same
// point as marlin does, and the pass count.
#include <cstdio>
#include <ctime>
#include <exception>

#include "fft_tables.h"
#include "gl_entry_points.h"
#include "glwindow.h"
#include "grid.h"
#include "settings.h"
#include "shader.h"
#include "textures.h"

namespace {

double now()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + 1e-9 * double(ts.tv_nsec);
}

void unit_square_pass(Shader& copy)
{
    Shader::Binding binding(copy);
    binding.bind_texture_2d("tex", rtt_tex1);
    set_unit_square_frame();
    draw_unit_square();
}

// One quad over the field in texel space (a twiddle-texture stage).
void texel_space_pass(Shader& copy)
{
    const float w = float(z_steps), h = float(num_freqs / 2);
    set_texel_space_frame();
    Shader::Binding binding(copy);
    binding.bind_texture_2d("tex", rtt_tex1);
    glBegin(GL_QUADS);
    glTexCoord2f(0, 0);
    glVertex2f(0, 0);
    glTexCoord2f(1, 0);
    glVertex2f(w, 0);
    glTexCoord2f(1, 1);
    glVertex2f(w, h);
    glTexCoord2f(0, 1);
    glVertex2f(0, h);
    glEnd();
}

// L quads, each d texels wide (a constant-twiddle stage), with the same
// three coordinate sets per vertex.
void quads_pass(Shader& copy, const std::vector<fft_constant_data>& quads)
{
    const float h = float(num_freqs / 2);
    set_texel_space_frame();
    Shader::Binding binding(copy);
    binding.bind_texture_2d("tex", rtt_tex1);
    glBegin(GL_QUADS);
    for (const fft_constant_data& q : quads) {
        const float x0 = float(q.from0), x1 = float(q.to0);
        const float s0 = float(q.from1), s1 = float(q.to1);
        const float wr = float(q.twiddle_real), wi = float(q.twiddle_imag);
        const float corner[4][3] = {{x0, 0, 0}, {x1, 0, 0}, {x1, h, 1}, {x0, h, 1}};
        for (int v = 0; v < 4; ++v) {
            const float s = v == 0 || v == 3 ? s0 : s1;
            glMultiTexCoord2fARB(GL_TEXTURE0_ARB, s, corner[v][2]);
            glMultiTexCoord2fARB(GL_TEXTURE1_ARB, s, corner[v][2]);
            glMultiTexCoord2fARB(GL_TEXTURE2_ARB, wr, wi);
            glVertex2f(corner[v][0], corner[v][1]);
        }
    }
    glEnd();
}

unsigned stage_passes(Shader& copy, bool inverse)
{
    unsigned passes = 0;
    for (unsigned level = 1; level <= z_levels; ++level) {
        const unsigned L = 1u << level;
        if (L < fft_cutoff)
            quads_pass(copy, inverse ? twiddle_inv_quads[level - 1] : twiddle_quads[level - 1]);
        else
            texel_space_pass(copy);
        swap_buffers();
        ++passes;
    }
    return passes;
}

} // namespace

int main(int argc, char** argv)
{
    parse_options(argc, argv);
    check_grid_limits();
    derive_grid();
    // The same llvmpipe thread choice as marlin makes for the same passes.
    choose_rasteriser_threads(z_steps, num_freqs / 2);
    GLWindow::force_headless = true;
    GLWindow* win = open_window();
    load_opengl_extensions();
    Shader copy("identity-v.glsl", "identity-f.glsl", false);
    Shader* store_copy = new Shader("identity-v.glsl", "identity-f.glsl", false);
    identity_shader = store_copy;

    create_render_targets();

    // The quad lists of the constant-twiddle stages, as marlin builds them.
    twiddle_quads.assign(z_levels, {});
    twiddle_inv_quads.assign(z_levels, {});
    for (unsigned level = 1; level <= z_levels; ++level) {
        const unsigned L = 1u << level;
        twiddle_quads[level - 1] = twiddle_quad_list(z_steps, L, float(-6.283185307179586 / L));
        twiddle_inv_quads[level - 1] = twiddle_quad_list(z_steps, L, float(6.283185307179586 / L));
    }
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_BLEND);
    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, fb);
    glFramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, GL_TEXTURE_2D, rtt_tex2, 0);
    GL_CHECK();

    unsigned passes = 0;
    const double start = now();
    for (unsigned frameno = 0; frameno < range_steps; ++frameno) {
        glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, fb);
        glViewport(0, 0, z_steps, num_freqs / 2);
        unit_square_pass(copy); // reorder
        swap_buffers();
        passes += 1 + stage_passes(copy, true);
        unit_square_pass(copy); // premultiply
        swap_buffers();
        unit_square_pass(copy); // diffraction
        swap_buffers();
        unit_square_pass(copy); // postmultiply
        swap_buffers();
        passes += 3 + stage_passes(copy, false);
        unit_square_pass(copy); // reorder
        swap_buffers();
        unit_square_pass(copy); // refraction
        swap_buffers();
        glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, fb_result);
        store(rtt_tex1, frameno);
        passes += 3;
    }
    const double end = now();
    glFinish();
    const double finished = now();
    GL_CHECK();
    std::printf("Simulation took %.3f seconds.\n", end - start);
    std::printf("Finished after %.3f seconds.\n", finished - start);
    std::printf("Passes: %u\n", passes);
    std::printf("Renderer: %s\n", reinterpret_cast<const char*>(glGetString(GL_RENDERER)));
    delete win;
    return 0;
}
