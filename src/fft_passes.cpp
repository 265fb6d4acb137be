#include "fft_passes.h"
void shuffle(GLuint, GLuint) {}
void fft(GLuint, GLuint, bool) {}
void fft_constant_twiddle(GLuint, GLuint, bool) {}
void ravel(Shader&, GLuint, GLuint, GLuint) {}
void forward_chain() {}
void inverse_chain() {}
