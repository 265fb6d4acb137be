#include "fft_tables.h"
std::vector<GLuint> twiddle_tex, twiddle_inv_tex;
std::vector<std::vector<fft_constant_data>> twiddle_quads, twiddle_inv_quads;
GLuint shuffle_tex, unshuffle_tex, unravel_tex, ravel_tex, exp_forward_tex, exp_inverse_tex;
int ffs(long) { return 0; }
std::vector<float> twiddle_table(unsigned, unsigned, float) { return {}; }
std::vector<fft_constant_data> twiddle_quad_list(unsigned, unsigned, float) { return {}; }
std::vector<float> shuffle_table(unsigned) { return {}; }
std::vector<float> unshuffle_table(unsigned) { return {}; }
std::vector<float> unravel_table(unsigned) { return {}; }
std::vector<float> ravel_table(unsigned) { return {}; }
std::vector<float> exp_table(unsigned, bool) { return {}; }
void precompute_twiddle() {}
GLuint make_twiddle_texture(unsigned, float, bool) { return 0; }
GLuint make_shuffle_texture(unsigned) { return 0; }
GLuint make_unshuffle_texture(unsigned) { return 0; }
GLuint make_ravel_texture(unsigned) { return 0; }
GLuint make_unravel_texture(unsigned) { return 0; }
GLuint make_exp_texture(unsigned, bool) { return 0; }
