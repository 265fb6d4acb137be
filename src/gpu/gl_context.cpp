#include "gl_context.h"

#include "cpu_window.h"
#include "gl_entry_points.h"
#include "glwindow.h"
#include "march_sizes.h"
#include "shader.h"
#include "textures.h"

namespace marlin {

namespace {

void release_gl_objects()
{
    destroy_shader_programs();
    delete_gl_objects();
    glFinish();
}

} // namespace

GlContext::GlContext(const Scenario& s, bool for_cpu_window)
{
    if (!for_cpu_window)
        choose_rasteriser_threads(s.grid.z_steps, s.settings.num_freqs / 2);
    win.reset(open_window(s.settings));
    set_up(s, for_cpu_window, !for_cpu_window);
}

GlContext::GlContext(const Scenario& s, EglContext headless)
{
    win = std::make_unique<GLWindow>(std::move(headless), int(s.settings.window_width), int(s.settings.window_height));
    // The caller says once for all its contexts whether they are software.
    set_up(s, false, false);
}

void GlContext::set_up(const Scenario& s, bool for_cpu_window, bool note_software)
{
    const MarchSizes sizes = march_sizes(s);
    std::lock_guard<std::mutex> device(win->device_lock());
    try {
        load_opengl_extensions();
        if (note_software)
            note_software_rasteriser();
        create_shader_programs(sizes.r300_workaround);
        if (!for_cpu_window) {
            create_render_targets(sizes);
            create_receiver_target(sizes);
        }
    } catch (...) {
        // Whatever was made before the failure goes with the context.
        if (missing_called_entry_points().empty())
            release_gl_objects();
        throw;
    }
}

void GlContext::make_current()
{
    win->make_current();
}

void GlContext::release_current()
{
    win->release_current();
}

GlContext::~GlContext()
{
    // The objects are freed in their own context, whichever thread had it
    // last (it has let go of it).
    try {
        std::lock_guard<std::mutex> device(win->device_lock());
        win->make_current();
        release_gl_objects();
    } catch (const std::exception&) {
        // A context that cannot be made current takes its objects with it.
    }
}

} // namespace marlin
