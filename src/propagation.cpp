#include "propagation.h"
void refraction(GLuint, unsigned) {}
void diffraction(GLuint) {}
void range_step(unsigned) {}
