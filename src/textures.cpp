#include "textures.h"
GLuint fb, rtt_tex1, rtt_tex2, fb_result, result_tex, depth_tex, ssp_tex, support1_tex, support2_tex,
    delta_r_div_double_k0_tex, initial_tex;
void gl_check(unsigned) {}
GLuint make_texture_1d(GLuint, GLenum, GLenum, GLfloat*) { return 0; }
GLuint make_texture_2d(GLuint, GLuint, GLenum, GLenum, GLfloat*) { return 0; }
GLint gen_rtt(GLenum, GLuint, GLuint) { return 0; }
void swap_buffers() {}
void store(GLuint, unsigned int) {}
void disp(GLuint, unsigned int) {}
void set_unit_square_frame() {}
void set_texel_space_frame() {}
void draw_unit_square() {}
