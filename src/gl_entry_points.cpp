#include "gl_entry_points.h"
void* get_proc_address(const char*, const char*) { return nullptr; }
void load_opengl_extensions() {}
