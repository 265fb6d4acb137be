// The results file (transmission loss of the first frequency at the
// receiver for every range step) and the performance log.
#include "results.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>
#include <vector>

#include "gl_entry_points.h"
#include "grid.h"
#include "settings.h"
#include "textures.h"

double abs_hankel0(double x)
{
    double j = j0(x);
    double y = y0(x);
    return std::sqrt(j * j + y * y);
}

long receiver_sample(double zr, double z_nudge, double delta_z)
{
    return static_cast<long>((zr - z_nudge) / delta_z + 0.5);
}

// The Gaussian starter matches a unit point source through the far-field
// Hankel form |H0(k0 r)| ~ sqrt(2/(pi k0 r)), so the level at 1 m that TL is
// referred to is sqrt(2/(pi k0)), not the near-field |H0(k0 * 1 m)|.
static float reference_level(double k0)
{
    return static_cast<float>(std::sqrt(2.0 / (3.141592653589793 * k0)));
}

double transmission_loss(double m, double r, double k0)
{
    float v = static_cast<float>(m * abs_hankel0(k0 * r));
    return -20.0 * std::log10(v / reference_level(k0));
}

static std::string folder_of(const std::string& path)
{
    std::string::size_type slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// A file the run will write: it must not be a folder, an existing file must
// be writable, and its folder must take new files (the results file is
// written beside its final name and renamed into place).
static void check_writable(const std::string& path, const char* what, const char* option)
{
    struct stat st;
    bool exists = stat(path.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) {
        std::fprintf(stderr, "marlin: the %s '%s' is a folder; give a file name with %s.\n", what, path.c_str(),
                     option);
        std::exit(1);
    }
    if (exists && access(path.c_str(), W_OK) != 0) {
        std::fprintf(stderr, "marlin: cannot write the %s '%s': %s. Choose another file with %s.\n", what,
                     path.c_str(), std::strerror(errno), option);
        std::exit(1);
    }
    std::string folder = folder_of(path);
    if (access(folder.c_str(), W_OK | X_OK) != 0) {
        std::fprintf(stderr, "marlin: cannot write the %s '%s': folder '%s': %s. Choose another file with %s.\n",
                     what, path.c_str(), folder.c_str(), std::strerror(errno), option);
        std::exit(1);
    }
}

void check_outputs()
{
    long zi = receiver_sample(zr, z_nudge, delta_z);
    if ((zr - z_nudge) / delta_z + 0.5 < 0.0 || zi >= static_cast<long>(z_steps)) {
        std::fprintf(stderr,
                     "marlin: the receiver depth %f m lies outside the grid (0 to %f m); "
                     "choose a depth inside it with --receiver-depth.\n",
                     zr, max_depth);
        std::exit(1);
    }
    check_writable(results_filename, "results file", "--result-file");
    check_writable(log_filename, "performance log", "--log-file");
}

// The platform tag of the log line: the operating system the run is on.
static std::string platform_tag()
{
    utsname u;
    if (uname(&u) == 0)
        return u.sysname;
    return "unknown";
}

void write_log(double elapsed)
{
    FILE* f = std::fopen(log_filename.c_str(), "a");
    if (!f) {
        std::perror(log_filename.c_str());
        std::exit(1);
    }
    std::fprintf(f, "%u\t%u\t%u\t%u\t%u\t%u\t%u\t%u\t%f\t", z_levels, range_levels, num_freqs, fft_cutoff,
                 no_display ? 1u : 0u, precision_format == FORMAT_RGBA16F ? 1u : 0u, truncate_bits != 0 ? 1u : 0u,
                 enable_r300_hack ? 1u : 0u, elapsed);
    std::fprintf(f, "%s\t", platform_tag().c_str());
    std::fprintf(f, "%s\t", reinterpret_cast<const char*>(glGetString(GL_VENDOR)));
    std::fprintf(f, "%s\t", reinterpret_cast<const char*>(glGetString(GL_RENDERER)));
    std::fprintf(f, "%s\n", reinterpret_cast<const char*>(glGetString(GL_VERSION)));
    if (std::fclose(f) != 0) {
        std::perror(log_filename.c_str());
        std::exit(1);
    }
}

// Writes the results through a temporary file in the same folder, renamed
// into place, so that an interrupted or failed run never leaves a truncated
// results file and an earlier one survives.
static void write_results(const std::vector<float>& pixels)
{
    double k0 = 6.283185307179586 * f0[0] / c0;
    std::string tmp = results_filename + ".partial";
    FILE* f = std::fopen(tmp.c_str(), "w");
    if (!f) {
        std::perror(tmp.c_str());
        std::exit(1);
    }
    for (unsigned i = 0; i < range_steps; ++i) {
        float r = static_cast<float>(i * delta_r);
        double re = pixels[4 * i], im = pixels[4 * i + 1];
        double m = std::sqrt(re * re + im * im);
        std::fprintf(f, "%f %f\n", r, transmission_loss(m, r, k0));
    }
    if (std::fclose(f) != 0 || std::rename(tmp.c_str(), results_filename.c_str()) != 0) {
        std::perror(results_filename.c_str());
        std::remove(tmp.c_str());
        std::exit(1);
    }
}

void read_back()
{
    long zi = receiver_sample(zr, z_nudge, delta_z);
    std::vector<float> pixels(4 * static_cast<size_t>(range_steps));
    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, fb_result);
    glReadPixels(0, z_steps - 1 - zi, range_steps, 1, GL_RGBA, GL_FLOAT, pixels.data());
    GL_CHECK();
    write_results(pixels);
}
