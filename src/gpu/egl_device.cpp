// EGL devices, the fallback paths behind them, and the test of a context
// against what the passes need.
#include "egl_device.h"

#include <EGL/eglext.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unistd.h>
#include <utility>

#include "cpu_engine.h"
#include "gl_api.h"
#include "marlin/error.h"

namespace marlin {

namespace {

// Whole words of a space-separated extension or API list.
bool has_word(const char* list, const char* word)
{
    const size_t length = std::strlen(word);
    if (!list || length == 0)
        return false;
    for (const char* p = list; (p = std::strstr(p, word)) != nullptr; p += length) {
        const bool starts = p == list || p[-1] == ' ';
        const bool ends = p[length] == ' ' || p[length] == '\0';
        if (starts && ends)
            return true;
    }
    return false;
}

std::string text_of(const char* s)
{
    return s ? std::string(s) : std::string();
}

std::string gl_string(GLenum name)
{
    return text_of(reinterpret_cast<const char*>(glGetString(name)));
}

std::string egl_error_name(EGLint error)
{
    switch (error) {
    case EGL_SUCCESS: return "EGL_SUCCESS";
    case EGL_NOT_INITIALIZED: return "EGL_NOT_INITIALIZED";
    case EGL_BAD_ACCESS: return "EGL_BAD_ACCESS";
    case EGL_BAD_ALLOC: return "EGL_BAD_ALLOC";
    case EGL_BAD_ATTRIBUTE: return "EGL_BAD_ATTRIBUTE";
    case EGL_BAD_CONFIG: return "EGL_BAD_CONFIG";
    case EGL_BAD_CONTEXT: return "EGL_BAD_CONTEXT";
    case EGL_BAD_CURRENT_SURFACE: return "EGL_BAD_CURRENT_SURFACE";
    case EGL_BAD_DISPLAY: return "EGL_BAD_DISPLAY";
    case EGL_BAD_MATCH: return "EGL_BAD_MATCH";
    case EGL_BAD_NATIVE_PIXMAP: return "EGL_BAD_NATIVE_PIXMAP";
    case EGL_BAD_NATIVE_WINDOW: return "EGL_BAD_NATIVE_WINDOW";
    case EGL_BAD_PARAMETER: return "EGL_BAD_PARAMETER";
    case EGL_BAD_SURFACE: return "EGL_BAD_SURFACE";
    case EGL_CONTEXT_LOST: return "EGL_CONTEXT_LOST";
    default: break;
    }
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%04x", unsigned(error));
    return hex;
}

std::string last_egl_error()
{
    return egl_error_name(eglGetError());
}

// The thread's current EGL state, put back when the guard goes out of scope
// unless dismissed: probing devices for a listing must not take away a
// context the caller had made current.
class CurrentContextGuard {
public:
    CurrentContextGuard()
        : api_(eglQueryAPI()), display_(eglGetCurrentDisplay()), draw_(eglGetCurrentSurface(EGL_DRAW)),
          read_(eglGetCurrentSurface(EGL_READ)), context_(eglGetCurrentContext())
    {
    }
    ~CurrentContextGuard()
    {
        if (dismissed_)
            return;
        if (context_ != EGL_NO_CONTEXT && display_ != EGL_NO_DISPLAY) {
            eglBindAPI(api_);
            eglMakeCurrent(display_, draw_, read_, context_);
        } else if (EGLDisplay now = eglGetCurrentDisplay(); now != EGL_NO_DISPLAY) {
            eglMakeCurrent(now, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        }
        if (api_ != EGL_NONE)
            eglBindAPI(api_);
    }
    void dismiss() { dismissed_ = true; }
    CurrentContextGuard(const CurrentContextGuard&) = delete;
    CurrentContextGuard& operator=(const CurrentContextGuard&) = delete;

private:
    EGLenum api_;
    EGLDisplay display_;
    EGLSurface draw_;
    EGLSurface read_;
    EGLContext context_;
    bool dismissed_ = false;
};

// ---- what the passes need of a current context ----

// "4.5 (Compatibility Profile) Mesa 22.3.6" -> 4, 5. False when the string
// does not start with a version.
bool parse_gl_version(const std::string& version, int& major, int& minor)
{
    return std::sscanf(version.c_str(), "%d.%d", &major, &minor) == 2;
}

std::string context_extensions(int major)
{
    std::string joined;
    if (major >= 3) {
        // The indexed list is the one every 3.0+ context has; the single
        // string is gone from core profiles.
        auto get_string_i = reinterpret_cast<PFNGLGETSTRINGIPROC>(eglGetProcAddress("glGetStringi"));
        if (get_string_i) {
            GLint count = 0;
            glGetIntegerv(GL_NUM_EXTENSIONS, &count);
            for (GLint i = 0; i < count; ++i)
                if (const GLubyte* name = get_string_i(GL_EXTENSIONS, GLuint(i))) {
                    joined += reinterpret_cast<const char*>(name);
                    joined += ' ';
                }
            if (!joined.empty())
                return joined;
        }
    }
    joined = gl_string(GL_EXTENSIONS);
    glGetError();
    return joined;
}

// Whether an RGBA32F texture can be a framebuffer's colour attachment: the
// field and every lookup table are rendered into such targets.
std::string float_render_target_failure()
{
    auto gen_framebuffers =
        reinterpret_cast<PFNGLGENFRAMEBUFFERSEXTPROC>(eglGetProcAddress("glGenFramebuffersEXT"));
    auto bind_framebuffer =
        reinterpret_cast<PFNGLBINDFRAMEBUFFEREXTPROC>(eglGetProcAddress("glBindFramebufferEXT"));
    auto framebuffer_texture =
        reinterpret_cast<PFNGLFRAMEBUFFERTEXTURE2DEXTPROC>(eglGetProcAddress("glFramebufferTexture2DEXT"));
    auto check_status =
        reinterpret_cast<PFNGLCHECKFRAMEBUFFERSTATUSEXTPROC>(eglGetProcAddress("glCheckFramebufferStatusEXT"));
    auto delete_framebuffers =
        reinterpret_cast<PFNGLDELETEFRAMEBUFFERSEXTPROC>(eglGetProcAddress("glDeleteFramebuffersEXT"));
    if (!gen_framebuffers || !bind_framebuffer || !framebuffer_texture || !check_status || !delete_framebuffers)
        return "no framebuffer object functions (GL_EXT_framebuffer_object)";

    while (glGetError() != GL_NO_ERROR) {
    }
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F_ARB, 4, 4, 0, GL_RGBA, GL_FLOAT, nullptr);
    const GLenum upload_error = glGetError();
    GLuint framebuffer = 0;
    gen_framebuffers(1, &framebuffer);
    bind_framebuffer(GL_FRAMEBUFFER_EXT, framebuffer);
    framebuffer_texture(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, GL_TEXTURE_2D, texture, 0);
    const GLenum status = check_status(GL_FRAMEBUFFER_EXT);
    bind_framebuffer(GL_FRAMEBUFFER_EXT, 0);
    delete_framebuffers(1, &framebuffer);
    glBindTexture(GL_TEXTURE_2D, 0);
    glDeleteTextures(1, &texture);
    while (glGetError() != GL_NO_ERROR) {
    }

    char detail[64];
    if (upload_error != GL_NO_ERROR) {
        std::snprintf(detail, sizeof detail, "GL error 0x%04x", unsigned(upload_error));
        return std::string("no float render targets (an RGBA32F texture is refused: ") + detail + ")";
    }
    if (status != GL_FRAMEBUFFER_COMPLETE_EXT) {
        std::snprintf(detail, sizeof detail, "status 0x%04x", unsigned(status));
        return std::string("no float render targets (a framebuffer on an RGBA32F texture is incomplete: ") +
               detail + ")";
    }
    return {};
}

// The first requirement the current context fails, or empty.
std::string gl_requirement_failure(const GlRequirements& needs, const std::string& version)
{
    int major = 0;
    int minor = 0;
    if (!parse_gl_version(version, major, minor))
        return "its OpenGL version string \"" + version + "\" names no version";
    const std::string needed = std::to_string(needs.major) + "." + std::to_string(needs.minor);
    if (major < needs.major || (major == needs.major && minor < needs.minor))
        return "OpenGL " + std::to_string(major) + "." + std::to_string(minor) + " is older than the " + needed +
               " the passes need";

    const std::string extensions = context_extensions(major);
    // The passes draw with glBegin and read gl_TexCoord: a core profile
    // has neither.
    bool core_only = false;
    if (major > 3 || (major == 3 && minor >= 2)) {
        GLint mask = 0;
        glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &mask);
        glGetError();
        core_only = (mask & GL_CONTEXT_CORE_PROFILE_BIT) && !(mask & GL_CONTEXT_COMPATIBILITY_PROFILE_BIT);
    } else if (major == 3 && minor == 1) {
        core_only = !has_word(extensions.c_str(), "GL_ARB_compatibility");
    }
    if (core_only)
        return "only a core-profile OpenGL " + std::to_string(major) + "." + std::to_string(minor) +
               " context (the passes need the compatibility profile)";

    std::string missing;
    for (const std::string& name : needs.extensions)
        if (!has_word(extensions.c_str(), name.c_str()))
            missing += (missing.empty() ? "" : ", ") + name;
    if (!missing.empty())
        return "OpenGL lacks " + missing;

    if (needs.float_render_target)
        return float_render_target_failure();
    return {};
}

// ---- contexts on an initialised display ----

struct GlStrings {
    std::string vendor, renderer, version;
};

// Makes a desktop OpenGL context on the display, current on this thread,
// and tests it. On success fills context, surface and strings and returns
// empty; otherwise releases what it made and returns the first requirement
// that failed. strings are filled as far as a context existed.
std::string make_fitting_context(EGLDisplay display, const EglOptions& options, EGLContext& context,
                                 EGLSurface& surface, GlStrings& strings)
{
    context = EGL_NO_CONTEXT;
    surface = EGL_NO_SURFACE;
    const char* apis = eglQueryString(display, EGL_CLIENT_APIS);
    if (!has_word(apis, "OpenGL"))
        return std::string("no desktop OpenGL API (it offers ") + (apis && *apis ? apis : "none") + ")";
    const char* extensions = eglQueryString(display, EGL_EXTENSIONS);
    const bool surfaceless = has_word(extensions, "EGL_KHR_surfaceless_context");
    if (!eglBindAPI(EGL_OPENGL_API))
        return "no desktop OpenGL API (eglBindAPI refuses it: " + last_egl_error() + ")";

    // The passes render into framebuffer objects, so a surfaceless context
    // needs nothing of its config but desktop OpenGL. A pbuffer, when one
    // is asked for, is the default framebuffer only: without pbuffer
    // configs the context goes without, as long as it can be current with
    // no surface.
    const EGLint pbuffer_config[] = {
        EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT,
        EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8, EGL_NONE,
    };
    const EGLint any_config[] = {EGL_SURFACE_TYPE, EGL_DONT_CARE, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_NONE};
    EGLConfig config = nullptr;
    EGLint count = 0;
    bool pbuffer = options.pbuffer_width > 0 && options.pbuffer_height > 0;
    if (pbuffer && (!eglChooseConfig(display, pbuffer_config, &config, 1, &count) || count < 1)) {
        if (!surfaceless)
            return "no EGL config with a pbuffer for desktop OpenGL, and no surfaceless context "
                   "(EGL_KHR_surfaceless_context)";
        pbuffer = false;
    }
    if (!pbuffer) {
        if (!surfaceless)
            return "no surfaceless context (EGL_KHR_surfaceless_context)";
        if (!eglChooseConfig(display, any_config, &config, 1, &count) || count < 1)
            return "no EGL config for desktop OpenGL";
    }

    if (pbuffer) {
        const EGLint size[] = {EGL_WIDTH, options.pbuffer_width, EGL_HEIGHT, options.pbuffer_height, EGL_NONE};
        surface = eglCreatePbufferSurface(display, config, size);
        if (surface == EGL_NO_SURFACE)
            return "no pbuffer of " + std::to_string(options.pbuffer_width) + " x " +
                   std::to_string(options.pbuffer_height) + " (" + last_egl_error() + ")";
    }

    auto give_up = [&](std::string why) {
        eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        if (context != EGL_NO_CONTEXT)
            eglDestroyContext(display, context);
        if (surface != EGL_NO_SURFACE)
            eglDestroySurface(display, surface);
        context = EGL_NO_CONTEXT;
        surface = EGL_NO_SURFACE;
        return why;
    };

    // Asking for the version and the compatibility profile needs EGL 1.5 or
    // EGL_KHR_create_context (same attribute values); without them the
    // driver's default context is tested like any other.
    int egl_major = 0;
    int egl_minor = 0;
    std::sscanf(text_of(eglQueryString(display, EGL_VERSION)).c_str(), "%d.%d", &egl_major, &egl_minor);
    const bool versioned = egl_major > 1 || (egl_major == 1 && egl_minor >= 5) ||
                           has_word(extensions, "EGL_KHR_create_context");
    if (versioned) {
        const EGLint attributes[] = {
            EGL_CONTEXT_MAJOR_VERSION, options.requirements.major,
            EGL_CONTEXT_MINOR_VERSION, options.requirements.minor,
            EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT,
            EGL_NONE,
        };
        context = eglCreateContext(display, config, EGL_NO_CONTEXT, attributes);
    }
    if (context == EGL_NO_CONTEXT)
        context = eglCreateContext(display, config, EGL_NO_CONTEXT, nullptr);
    if (context == EGL_NO_CONTEXT)
        return give_up("no desktop OpenGL context (eglCreateContext: " + last_egl_error() + ")");
    if (!eglMakeCurrent(display, surface, surface, context))
        return give_up("its OpenGL context cannot be made current (" + last_egl_error() + ")");

    strings.vendor = gl_string(GL_VENDOR);
    strings.renderer = gl_string(GL_RENDERER);
    strings.version = gl_string(GL_VERSION);
    const std::string failure = gl_requirement_failure(options.requirements, strings.version);
    if (!failure.empty())
        return give_up(failure);
    return {};
}

// ---- the device extensions ----

struct DeviceFunctions {
    PFNEGLQUERYDEVICESEXTPROC query_devices = nullptr;
    PFNEGLQUERYDEVICESTRINGEXTPROC query_string = nullptr;
    PFNEGLQUERYDEVICEATTRIBEXTPROC query_attrib = nullptr;
    PFNEGLGETPLATFORMDISPLAYEXTPROC platform_display = nullptr;
};

// Empty when the client library can list devices and open their displays;
// else why not.
std::string load_device_functions(DeviceFunctions& f)
{
    const char* client = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    eglGetError(); // EGL 1.4 libraries without client extensions say EGL_BAD_DISPLAY
    const bool base = has_word(client, "EGL_EXT_device_base");
    if (!base && !has_word(client, "EGL_EXT_device_enumeration"))
        return "the EGL library cannot enumerate devices (no EGL_EXT_device_enumeration)";
    if (!base && !has_word(client, "EGL_EXT_device_query"))
        return "the EGL library cannot query devices (no EGL_EXT_device_query)";
    if (!has_word(client, "EGL_EXT_platform_device") || !has_word(client, "EGL_EXT_platform_base"))
        return "the EGL library cannot open a device's display (no EGL_EXT_platform_device)";
    f.query_devices = reinterpret_cast<PFNEGLQUERYDEVICESEXTPROC>(eglGetProcAddress("eglQueryDevicesEXT"));
    f.query_string = reinterpret_cast<PFNEGLQUERYDEVICESTRINGEXTPROC>(eglGetProcAddress("eglQueryDeviceStringEXT"));
    f.query_attrib = reinterpret_cast<PFNEGLQUERYDEVICEATTRIBEXTPROC>(eglGetProcAddress("eglQueryDeviceAttribEXT"));
    f.platform_display =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (!f.query_devices || !f.query_string || !f.query_attrib || !f.platform_display)
        return "the EGL library names device extensions but lacks their functions";
    return {};
}

struct RawDevice {
    EGLDeviceEXT handle = nullptr;
    unsigned egl_index = 0;
    std::string extensions;
    bool software_extension = false;
    std::string drm_node;
    std::optional<int> cuda;
};

RawDevice describe_device(const DeviceFunctions& f, EGLDeviceEXT handle, unsigned egl_index)
{
    RawDevice d;
    d.handle = handle;
    d.egl_index = egl_index;
    d.extensions = text_of(f.query_string(handle, EGL_EXTENSIONS));
    const char* ext = d.extensions.c_str();
    d.software_extension = has_word(ext, "EGL_MESA_device_software");
    // Mesa's software device names the render-node extension but no node,
    // so an absent string is no error.
    if (has_word(ext, "EGL_EXT_device_drm_render_node"))
        d.drm_node = text_of(f.query_string(handle, EGL_DRM_RENDER_NODE_FILE_EXT));
    if (d.drm_node.empty() && has_word(ext, "EGL_EXT_device_drm"))
        d.drm_node = text_of(f.query_string(handle, EGL_DRM_DEVICE_FILE_EXT));
    if (has_word(ext, "EGL_NV_device_cuda")) {
        EGLAttrib value = -1;
        if (f.query_attrib(handle, EGL_CUDA_DEVICE_NV, &value) && value >= 0)
            d.cuda = int(value);
    }
    eglGetError();
    return d;
}

struct VisibleDevices {
    std::string unavailable_reason; // empty when the devices could be listed
    DeviceFunctions functions;
    std::vector<RawDevice> devices; // in --gpu order
    std::vector<std::string> notes;
};

VisibleDevices enumerate(const EglOptions& options)
{
    VisibleDevices v;
    if (!options.allow_device_platform) {
        v.unavailable_reason = "the EGL device path is disabled";
        return v;
    }
    v.unavailable_reason = load_device_functions(v.functions);
    if (!v.unavailable_reason.empty())
        return v;
    EGLint count = 0;
    if (!v.functions.query_devices(0, nullptr, &count) || count < 0) {
        v.unavailable_reason = "eglQueryDevicesEXT fails (" + last_egl_error() + ")";
        return v;
    }
    std::vector<EGLDeviceEXT> handles(size_t(count) + 1);
    if (!v.functions.query_devices(EGLint(handles.size()), handles.data(), &count) || count < 0) {
        v.unavailable_reason = "eglQueryDevicesEXT fails (" + last_egl_error() + ")";
        return v;
    }
    handles.resize(size_t(count));

    std::vector<RawDevice> all;
    std::vector<std::optional<int>> cuda_ids;
    for (size_t i = 0; i < handles.size(); ++i) {
        all.push_back(describe_device(v.functions, handles[i], unsigned(i)));
        cuda_ids.push_back(all.back().cuda);
    }
    const CudaVisibility visibility = parse_cuda_visible_devices(
        options.cuda_visible_devices ? options.cuda_visible_devices->c_str() : nullptr);
    v.notes = visibility.notes;
    for (size_t position : visible_devices(cuda_ids, visibility, v.notes))
        v.devices.push_back(all[position]);
    return v;
}

std::string device_label(unsigned index, bool software)
{
    return "EGL device " + std::to_string(index) + (software ? " (software)" : "");
}

std::string list_of_indices(size_t count)
{
    if (count == 0)
        return "EGL lists no devices here";
    return "EGL lists " + std::to_string(count) + (count == 1 ? " device" : " devices") + ", numbered 0 to " +
           std::to_string(count - 1) + "; --list-gpus shows them";
}

} // namespace

// ---- CUDA_VISIBLE_DEVICES ----

CudaVisibility parse_cuda_visible_devices(const char* value)
{
    CudaVisibility v;
    if (value == nullptr)
        return v;
    const std::string text = value;
    v.restricts = true;
    bool saw_uuid = false;
    size_t start = 0;
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        if (comma == std::string::npos)
            comma = text.size();
        std::string entry = text.substr(start, comma - start);
        start = comma + 1;
        const auto not_space = [](unsigned char c) { return !std::isspace(c); };
        entry.erase(entry.begin(), std::find_if(entry.begin(), entry.end(), not_space));
        entry.erase(std::find_if(entry.rbegin(), entry.rend(), not_space).base(), entry.end());

        if (entry.rfind("GPU-", 0) == 0 || entry.rfind("MIG-", 0) == 0) {
            saw_uuid = true;
            v.notes.push_back("CUDA_VISIBLE_DEVICES entry \"" + entry +
                              "\" names a card by UUID, which only CUDA can map to a device number; it is ignored "
                              "(choose the card with --gpu, after --list-gpus)");
            continue;
        }
        const bool digits = !entry.empty() && entry.size() <= 9 &&
                            std::all_of(entry.begin(), entry.end(), [](unsigned char c) { return std::isdigit(c); });
        if (!digits) {
            // As the CUDA runtime reads it: the list ends at the first
            // entry that is no device number ("-1" is the usual way to
            // hide every device). A trailing comma ends it quietly.
            const bool trailing_comma = entry.empty() && comma == text.size() && !v.ordinals.empty();
            if (text.find_first_not_of(" \t") == std::string::npos)
                v.notes.push_back("CUDA_VISIBLE_DEVICES is empty: it hides every CUDA device");
            else if (!trailing_comma)
                v.notes.push_back("CUDA_VISIBLE_DEVICES=" + text + ": the list ends at \"" + entry +
                                  "\", which is no device number" +
                                  (v.ordinals.empty() ? ", so it hides every CUDA device" : ""));
            break;
        }
        const int ordinal = std::atoi(entry.c_str());
        if (std::find(v.ordinals.begin(), v.ordinals.end(), ordinal) != v.ordinals.end()) {
            v.notes.push_back("CUDA_VISIBLE_DEVICES names CUDA device " + entry + " twice; it counts once");
            continue;
        }
        v.ordinals.push_back(ordinal);
    }
    // Only UUIDs: nothing here can say which cards they are, so nothing is
    // hidden rather than everything.
    if (saw_uuid && v.ordinals.empty())
        v.restricts = false;
    return v;
}

std::vector<size_t> visible_devices(const std::vector<std::optional<int>>& cuda_ids,
                                    const CudaVisibility& visibility, std::vector<std::string>& notes)
{
    std::vector<size_t> order;
    const bool any_cuda = std::any_of(cuda_ids.begin(), cuda_ids.end(), [](const auto& id) { return bool(id); });
    if (visibility.restricts && !any_cuda) {
        notes.push_back("CUDA_VISIBLE_DEVICES has no effect: no EGL device here names a CUDA device");
    } else if (visibility.restricts) {
        const std::vector<int>& listed = visibility.ordinals;
        const auto reported = [&](int ordinal) {
            return std::find(cuda_ids.begin(), cuda_ids.end(), std::optional<int>(ordinal)) != cuda_ids.end();
        };
        // A driver that answers in the process's own CUDA numbering has
        // applied the variable already: the job's cards are 0 to n-1 and
        // the hidden ones name no number. Machine numbers below the list's
        // length with a listed number that no device reports can only be
        // that; every other case is read as machine numbers.
        const bool renumbered =
            std::all_of(cuda_ids.begin(), cuda_ids.end(),
                        [&](const auto& id) { return !id || size_t(*id) < listed.size(); }) &&
            !std::all_of(listed.begin(), listed.end(), reported);
        if (renumbered) {
            for (int n = 0; size_t(n) < listed.size(); ++n)
                for (size_t i = 0; i < cuda_ids.size(); ++i)
                    if (cuda_ids[i] == n)
                        order.push_back(i);
            notes.push_back("the EGL driver numbers the CUDA devices as CUDA_VISIBLE_DEVICES has already "
                            "renumbered them (0 to " + std::to_string(listed.size() - 1) +
                            "); the devices it hides name no CUDA number");
        } else {
            for (int wanted : listed) {
                bool found = false;
                for (size_t i = 0; i < cuda_ids.size(); ++i)
                    if (cuda_ids[i] == wanted) {
                        order.push_back(i);
                        found = true;
                    }
                if (!found)
                    notes.push_back("CUDA_VISIBLE_DEVICES names CUDA device " + std::to_string(wanted) +
                                    ", which no EGL device is");
            }
            size_t hidden = 0;
            for (const auto& id : cuda_ids)
                hidden += id ? 1 : 0;
            hidden -= order.size();
            if (hidden > 0)
                notes.push_back("CUDA_VISIBLE_DEVICES hides " + std::to_string(hidden) + " of the " +
                                std::to_string(hidden + order.size()) + " CUDA devices");
        }
    }
    for (size_t i = 0; i < cuda_ids.size(); ++i) {
        if (visibility.restricts && any_cuda && cuda_ids[i])
            continue; // placed above, or hidden
        order.push_back(i);
    }
    return order;
}

const char* egl_path_name(EglPath path)
{
    switch (path) {
    case EglPath::device: return "EGL device";
    case EglPath::surfaceless: return "EGL surfaceless platform";
    case EglPath::default_display: return "default EGL display";
    }
    return "EGL";
}

// ---- the display ----

EglDisplay::EglDisplay(EGLDisplay display, EglPath path, std::optional<unsigned> device_index,
                       bool software_device)
    : display_(display), path_(path), device_index_(device_index), software_device_(software_device)
{
    if (display_ == EGL_NO_DISPLAY)
        throw Error("EGL gives no display (" + last_egl_error() + ")");
    // eglQueryString answers only on an initialised display.
    const bool already = eglQueryString(display_, EGL_VERSION) != nullptr;
    eglGetError();
    if (!already) {
        EGLint major = 0;
        EGLint minor = 0;
        // With DISPLAY set, the default display opens an X connection of its
        // own, which an X server with a full listen queue refuses for a
        // moment: asked again for up to half a second, as open_x_display
        // asks for the window's connection.
        const char* x = std::getenv("DISPLAY");
        const int attempts = path_ == EglPath::default_display && x && *x ? 10 : 1;
        bool initialised = false;
        for (int i = 0; i < attempts && !initialised; ++i) {
            initialised = eglInitialize(display_, &major, &minor);
            if (!initialised && i + 1 < attempts)
                usleep(50000);
        }
        if (!initialised)
            throw Error("EGL cannot initialise it (" + last_egl_error() + ")");
        initialised_here_ = true;
    }
}

EglDisplay::~EglDisplay()
{
    if (initialised_here_)
        eglTerminate(display_);
}

struct EglDisplays::State {
    std::recursive_mutex mutex;
    std::vector<std::pair<EGLDisplay, std::weak_ptr<EglDisplay>>> live;
};

EglDisplays::EglDisplays() : state_(std::make_shared<State>()) {}

std::shared_ptr<EglDisplay> EglDisplays::get(EGLDisplay handle, EglPath path, std::optional<unsigned> device_index,
                                             bool software_device)
{
    std::lock_guard<std::recursive_mutex> lock(state_->mutex);
    auto& live = state_->live;
    live.erase(std::remove_if(live.begin(), live.end(), [](const auto& entry) { return entry.second.expired(); }),
               live.end());
    for (const auto& entry : live)
        if (entry.first == handle && handle != EGL_NO_DISPLAY)
            if (std::shared_ptr<EglDisplay> display = entry.second.lock())
                return display;
    // Terminating under the lock keeps a display that is being terminated
    // from being handed out as initialised. The deleter holds the state
    // weakly: the state's own weak_ptr keeps the deleter alive.
    std::weak_ptr<State> weak_state = state_;
    std::shared_ptr<EglDisplay> display(new EglDisplay(handle, path, device_index, software_device),
                                        [weak_state](EglDisplay* d) {
                                            if (std::shared_ptr<State> state = weak_state.lock()) {
                                                std::lock_guard<std::recursive_mutex> terminating(state->mutex);
                                                delete d;
                                            } else {
                                                delete d;
                                            }
                                        });
    live.emplace_back(handle, display);
    return display;
}

// ---- the context ----

struct GpuContextMaker {
    // A fitting context on the display, current here; throws Error with
    // the failed requirement.
    static EglContext make(std::shared_ptr<EglDisplay> display, const EglOptions& options)
    {
        EglContext c;
        GlStrings strings;
        const std::string failure =
            make_fitting_context(display->handle(), options, c.context_, c.surface_, strings);
        if (!failure.empty())
            throw Error(failure);
        c.display_ = std::move(display);
        c.vendor_ = strings.vendor;
        c.renderer_ = strings.renderer;
        c.version_ = strings.version;
        c.software_ = c.display_->software_device() || is_software_rasteriser(strings.renderer.c_str());
        return c;
    }

    static void add_notes(EglContext& c, std::vector<std::string> notes)
    {
        c.notes_.insert(c.notes_.end(), notes.begin(), notes.end());
    }
};

EglContext::EglContext(std::shared_ptr<EglDisplay> display, const EglOptions& options)
{
    if (!display)
        throw Error("no EGL display to make an OpenGL context on");
    *this = GpuContextMaker::make(std::move(display), options);
}

EglContext::~EglContext()
{
    destroy();
}

EglContext::EglContext(EglContext&& other) noexcept
{
    *this = std::move(other);
}

EglContext& EglContext::operator=(EglContext&& other) noexcept
{
    if (this != &other) {
        destroy();
        display_ = std::move(other.display_);
        context_ = std::exchange(other.context_, EGL_NO_CONTEXT);
        surface_ = std::exchange(other.surface_, EGL_NO_SURFACE);
        vendor_ = std::move(other.vendor_);
        renderer_ = std::move(other.renderer_);
        version_ = std::move(other.version_);
        software_ = other.software_;
        notes_ = std::move(other.notes_);
    }
    return *this;
}

void EglContext::destroy() noexcept
{
    if (display_ && context_ != EGL_NO_CONTEXT) {
        release_current();
        // A context still current in another thread goes when that thread
        // lets go of it.
        eglDestroyContext(display_->handle(), context_);
        if (surface_ != EGL_NO_SURFACE)
            eglDestroySurface(display_->handle(), surface_);
    }
    context_ = EGL_NO_CONTEXT;
    surface_ = EGL_NO_SURFACE;
    display_.reset();
}

void EglContext::make_current() const
{
    if (!display_ || context_ == EGL_NO_CONTEXT)
        throw Error("this OpenGL context has been moved away or destroyed");
    eglBindAPI(EGL_OPENGL_API);
    if (!eglMakeCurrent(display_->handle(), surface_, surface_, context_))
        throw Error("the OpenGL context on " + description() + " cannot be made current in this thread (" +
                    last_egl_error() + "); a context is current in one thread at a time");
}

void EglContext::release_current() const
{
    if (display_ && context_ != EGL_NO_CONTEXT && eglGetCurrentContext() == context_)
        eglMakeCurrent(display_->handle(), EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
}

std::string EglContext::description() const
{
    std::string where = display_ ? egl_path_name(display_->path()) : "EGL";
    if (display_ && display_->device_index())
        where = "EGL device " + std::to_string(*display_->device_index());
    return (renderer_.empty() ? std::string("OpenGL") : renderer_) + " on " + where +
           (software_ ? " (software)" : "");
}

EglContext EglContext::open(const EglOptions& options, EglDisplays& displays)
{
    CurrentContextGuard guard;
    std::vector<std::string> failures; // "where: why", for the final error
    std::vector<std::string> passed_over;

    VisibleDevices visible = enumerate(options);
    auto on_device = [&](const RawDevice& d, unsigned index) {
        auto display = displays.get(visible.functions.platform_display(EGL_PLATFORM_DEVICE_EXT, d.handle, nullptr),
                                    EglPath::device, index, d.software_extension);
        return GpuContextMaker::make(std::move(display), options);
    };

    if (options.device) {
        if (!visible.unavailable_reason.empty())
            throw Error("EGL device " + std::to_string(*options.device) + " was chosen, but " +
                        visible.unavailable_reason + "; leave the device choice automatic to use another path");
        const unsigned index = *options.device;
        if (index >= visible.devices.size())
            throw Error("EGL device " + std::to_string(index) + " was chosen, but " +
                        list_of_indices(visible.devices.size()));
        const RawDevice& d = visible.devices[index];
        try {
            EglContext c = on_device(d, index);
            GpuContextMaker::add_notes(c, visible.notes);
            guard.dismiss();
            return c;
        } catch (const Error& e) {
            throw Error(device_label(index, d.software_extension) + " was chosen, but the GPU engine cannot run on it: " +
                        e.what() + "; choose another device (--list-gpus shows them) or run with --engine=cpu");
        }
    }

    if (visible.unavailable_reason.empty()) {
        if (visible.devices.empty())
            failures.push_back("EGL devices: EGL lists none");
        // Hardware before software, each in list order.
        for (bool software : {false, true})
            for (unsigned i = 0; i < visible.devices.size(); ++i) {
                const RawDevice& d = visible.devices[i];
                if (d.software_extension != software)
                    continue;
                try {
                    EglContext c = on_device(d, i);
                    GpuContextMaker::add_notes(c, visible.notes);
                    GpuContextMaker::add_notes(c, passed_over);
                    guard.dismiss();
                    return c;
                } catch (const Error& e) {
                    failures.push_back(device_label(i, d.software_extension) + ": " + e.what());
                    passed_over.push_back(device_label(i, d.software_extension) + " was passed over: " + e.what());
                }
            }
    } else {
        failures.push_back(std::string("EGL devices: ") + visible.unavailable_reason);
    }

    // Mesa's surfaceless platform, then the default display: neither can
    // say which card it is, so each comes only after the devices.
    struct Fallback {
        EglPath path;
        bool allowed;
    };
    for (const Fallback& f : {Fallback{EglPath::surfaceless, options.allow_surfaceless},
                              Fallback{EglPath::default_display, options.allow_default_display}}) {
        const std::string name = egl_path_name(f.path);
        if (!f.allowed) {
            failures.push_back(name + ": disabled");
            continue;
        }
        EGLDisplay handle = EGL_NO_DISPLAY;
        if (f.path == EglPath::surfaceless) {
            const char* client = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
            eglGetError();
            if (!has_word(client, "EGL_MESA_platform_surfaceless") || !has_word(client, "EGL_EXT_platform_base")) {
                failures.push_back(name + ": the EGL library has no surfaceless platform "
                                          "(EGL_MESA_platform_surfaceless)");
                continue;
            }
            auto platform_display =
                reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
            if (platform_display)
                handle = platform_display(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
        } else {
            handle = eglGetDisplay(EGL_DEFAULT_DISPLAY);
        }
        try {
            EglContext c = GpuContextMaker::make(displays.get(handle, f.path, std::nullopt, false), options);
            GpuContextMaker::add_notes(c, visible.notes);
            GpuContextMaker::add_notes(c, passed_over);
            guard.dismiss();
            return c;
        } catch (const Error& e) {
            failures.push_back(name + ": " + e.what());
            passed_over.push_back(name + " was passed over: " + e.what());
        }
    }

    std::string message = "No EGL display gives the desktop OpenGL context the GPU engine needs:";
    for (const std::string& f : failures)
        message += "\n  " + f;
    for (const std::string& n : visible.notes)
        message += "\n  (" + n + ")";
    message += "\nInstall the OpenGL driver of the graphics card (for NVIDIA the driver's EGL and GL libraries; "
               "elsewhere Mesa's), or run with --engine=cpu.";
    throw Error(message);
}

// ---- listing ----

std::optional<unsigned> EglDeviceList::automatic() const
{
    for (bool software : {false, true})
        for (const EglDeviceInfo& d : devices)
            if (d.software == software && d.fits())
                return d.index;
    return std::nullopt;
}

EglDeviceList list_egl_devices(const EglOptions& options, EglDisplays& displays)
{
    EglDeviceList list;
    VisibleDevices visible = enumerate(options);
    list.notes = visible.notes;
    list.enumeration_available = visible.unavailable_reason.empty();
    list.unavailable_reason = visible.unavailable_reason;
    for (unsigned i = 0; i < visible.devices.size(); ++i) {
        const RawDevice& d = visible.devices[i];
        EglDeviceInfo info;
        info.index = i;
        info.egl_index = d.egl_index;
        info.device_extensions = d.extensions;
        info.software = d.software_extension;
        info.drm_node = d.drm_node;
        info.cuda_device = d.cuda;
        CurrentContextGuard guard;
        try {
            const std::shared_ptr<EglDisplay> display =
                displays.get(visible.functions.platform_display(EGL_PLATFORM_DEVICE_EXT, d.handle, nullptr),
                             EglPath::device, i, d.software_extension);
            EGLContext context = EGL_NO_CONTEXT;
            EGLSurface surface = EGL_NO_SURFACE;
            GlStrings strings;
            info.problem = make_fitting_context(display->handle(), options, context, surface, strings);
            info.vendor = strings.vendor;
            info.renderer = strings.renderer;
            info.version = strings.version;
            if (context != EGL_NO_CONTEXT) {
                eglMakeCurrent(display->handle(), EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
                eglDestroyContext(display->handle(), context);
            }
            if (surface != EGL_NO_SURFACE)
                eglDestroySurface(display->handle(), surface);
        } catch (const Error& e) {
            info.problem = e.what();
        }
        info.software = info.software || is_software_rasteriser(info.renderer.c_str());
        list.devices.push_back(std::move(info));
    }
    return list;
}

std::string format_device_list(const EglDeviceList& list)
{
    std::string text;
    if (!list.enumeration_available)
        text += "No EGL devices can be listed: " + list.unavailable_reason + ".\n";
    else if (list.devices.empty())
        text += "EGL lists no devices.\n";
    const std::optional<unsigned> chosen = list.automatic();
    for (const EglDeviceInfo& d : list.devices) {
        text += std::to_string(d.index) + ": ";
        if (d.renderer.empty())
            text += "(no OpenGL context)";
        else
            text += d.renderer + (d.vendor.empty() ? "" : " by " + d.vendor);
        text += d.software ? "; software" : "; hardware";
        text += "; DRM node " + (d.drm_node.empty() ? std::string("none") : d.drm_node);
        text += "; CUDA device " + (d.cuda_device ? std::to_string(*d.cuda_device) : std::string("none"));
        if (!d.fits())
            text += "; unusable: " + d.problem;
        else if (chosen && *chosen == d.index)
            text += "; default";
        text += "\n";
    }
    for (const std::string& note : list.notes)
        text += "Note: " + note + ".\n";
    return text;
}

// ---- several devices ----

GpuChoice parse_gpu_choice(const std::string& value)
{
    GpuChoice choice;
    if (value.empty() || value == "auto")
        return choice;
    if (value == "all") {
        choice.kind = GpuChoice::Kind::all;
        return choice;
    }
    if (value == "list") {
        choice.kind = GpuChoice::Kind::list;
        return choice;
    }
    choice.kind = GpuChoice::Kind::indices;
    size_t start = 0;
    while (true) {
        const size_t comma = std::min(value.find(',', start), value.size());
        const std::string entry = value.substr(start, comma - start);
        const bool digits = !entry.empty() && entry.size() <= 6 &&
                            std::all_of(entry.begin(), entry.end(), [](unsigned char c) { return std::isdigit(c); });
        if (!digits)
            throw Error("--gpu=" + value +
                        ": expected a device number, a list of them such as 0,2, all, list or auto");
        choice.indices.push_back(unsigned(std::atoi(entry.c_str())));
        if (comma == value.size())
            break;
        start = comma + 1;
    }
    return choice;
}

std::vector<unsigned> chosen_devices(const GpuChoice& choice, const EglDeviceList& list,
                                     std::vector<std::string>& notes)
{
    std::vector<unsigned> indices;
    auto no_device = [&]() {
        std::string message = "No EGL device can run the GPU engine";
        if (!list.enumeration_available)
            message += ": " + list.unavailable_reason;
        for (const EglDeviceInfo& d : list.devices)
            message += "\n  " + device_label(d.index, d.software) + ": " + d.problem;
        return Error(message + "\nInstall the OpenGL driver of the graphics card, or run with --engine=cpu.");
    };
    switch (choice.kind) {
    case GpuChoice::Kind::list:
        return indices;
    case GpuChoice::Kind::automatic:
        if (!list.automatic())
            throw no_device();
        indices.push_back(*list.automatic());
        return indices;
    case GpuChoice::Kind::all:
        for (const EglDeviceInfo& d : list.devices)
            if (!d.software && d.fits())
                indices.push_back(d.index);
        if (indices.empty()) {
            if (!list.automatic())
                throw no_device();
            indices.push_back(*list.automatic());
            notes.push_back("no hardware device can run the GPU engine, so --gpu=all runs on " +
                            device_label(indices[0], list.devices[indices[0]].software) + " alone");
        }
        return indices;
    case GpuChoice::Kind::indices:
        for (unsigned index : choice.indices) {
            if (index >= list.devices.size())
                throw Error("EGL device " + std::to_string(index) + " was chosen, but " +
                            list_of_indices(list.devices.size()));
            const EglDeviceInfo& d = list.devices[index];
            if (!d.fits())
                throw Error(device_label(index, d.software) + " was chosen, but the GPU engine cannot run on it: " +
                            d.problem + "; choose another device (--list-gpus shows them) or run with --engine=cpu");
            indices.push_back(index);
        }
        return indices;
    }
    return indices;
}

std::vector<EglContext> open_gpu_contexts(const std::vector<unsigned>& indices, const EglOptions& options,
                                          EglDisplays& displays)
{
    CurrentContextGuard guard;
    std::vector<EglContext> contexts;
    for (unsigned index : indices) {
        EglOptions one = options;
        one.device = index;
        contexts.push_back(EglContext::open(one, displays));
        contexts.back().release_current();
    }
    return contexts;
}

} // namespace marlin
