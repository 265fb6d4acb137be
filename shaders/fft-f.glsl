// One radix-2 stage by the twiddle-texture strategy.
// Reads: twiddle_tex (1-D) at the destination texel e: r, g = left edges of
// the two operand texels, b + i*a = the twiddle (the butterfly's minus sign
// already folded in); tex (2-D field) at those operands in the same row.
// Writes: first + twiddle * second, for both complex samples of the texel
// (R, G and B, A).
uniform sampler2D tex;
uniform sampler1D twiddle_tex;
varying vec2 coord;
varying float half_texel;

void main()
{
    vec4 w = texture1D(twiddle_tex, coord.s);
    vec2 at = w.rg + half_texel;
    vec4 x = texture2D(tex, vec2(at.x, coord.t));
    vec4 y = texture2D(tex, vec2(at.y, coord.t));
    gl_FragColor = x + w.b * y + w.a * vec4(-y.g, y.r, -y.a, y.b);
}
