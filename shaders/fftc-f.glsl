// One radix-2 stage by the constant-twiddle strategy.
// Reads: tex (2-D field) at the two interpolated operand coordinates; the
// twiddle (real, imaginary) arrives as a constant coordinate set.
// Writes: first + twiddle * second, for both complex samples of the texel
// (R, G and B, A).
uniform sampler2D tex;
varying vec4 operands;
varying vec2 twiddle;

void main()
{
    vec4 x = texture2D(tex, operands.xy);
    vec4 y = texture2D(tex, operands.zw);
    gl_FragColor = x + twiddle.x * y + twiddle.y * vec4(-y.g, y.r, -y.a, y.b);
}
