#include "shader.h"
Shader *fft_shader, *fft_constant_twiddle_shader, *display_shader, *refraction_shader, *diffraction_shader,
    *identity_shader, *truncate_shader, *identity_texcoord_shader, *shuffle_shader, *ravel_postmultiply_shader,
    *ravel_premultiply_shader;
Shader::Shader(const std::string&, const std::string&, bool r) : prog(0), enable_r300_hack(r) {}
Shader::Binding::Binding(Shader& sh) : s(sh) {}
Shader::Binding::~Binding() {}
void Shader::Binding::bind_texture_1d(const std::string&, GLuint) {}
void Shader::Binding::bind_texture_2d(const std::string&, GLuint) {}
void Shader::Binding::set_uniform(const std::string&, float) {}
void Shader::compile_shader(GLhandleARB, const std::string&) {}
void Shader::check_linked() {}
void create_shader_programs() {}
