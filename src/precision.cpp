#include "precision.h"
PrecisionVerdict judge_precision(double, double, unsigned) { return {false, false}; }
void check_precision() {}
void identity(GLuint) {}
void simulate_truncation(GLuint, unsigned) {}
