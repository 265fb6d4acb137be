// One radix-2 stage by the constant-twiddle strategy, vertex stage.
// Each quad covers the d destination texels of one bin; sets 0 and 1 carry
// the two operand coordinates at the quad's edges, set 2 the quad's twiddle.
// Interpolated across the quad, sets 0 and 1 land on the operand texel
// centres, so no half-texel offset is needed. Both sets share the row
// coordinate t, so the operands travel in one vector: (s0, t, s1, t).
// Coordinates of the upper half lie between 1 and 2 and reach their texels
// through the field texture's GL_REPEAT wrap mode.
varying vec4 operands;
varying vec2 twiddle;

void main()
{
    gl_Position = ftransform();
    operands = vec4(gl_MultiTexCoord0.st, gl_MultiTexCoord1.st);
    twiddle = gl_MultiTexCoord2.st;
}
