// Mantissa truncation: imitates a card that carries fewer mantissa bits.
// Reads: tex (2-D field) at the fragment's texel; scalefac = 2^b - 1.
// Writes: every channel with only its b leading significant bits kept
// (the leading one counts as one of them), rounded toward zero: with
// |x| = m * 2^e, 1 <= m < 2, the result is sign(x) * floor(m * 2^(b-1)) /
// 2^(b-1) * 2^e. Zero stays zero; b of 24 or more changes no float32 value.
// Every step is exact in binary floating point (scaling by powers of two and
// floor), given exp2 exact at integers; log2 may be a little off at exact
// powers of two, which the correction of e below absorbs.
uniform sampler2D tex;
uniform float scalefac;

void main()
{
    vec4 x = texture2D(tex, gl_TexCoord[0].st);
    vec4 ax = abs(x);
    vec4 p = exp2(floor(log2(max(ax, vec4(1.0e-30)))));
    vec4 m = ax / p;
    // bring m into [1, 2) where log2 rounded across a power of two
    p *= vec4(1.0) + step(vec4(2.0), m) - 0.5 * (vec4(1.0) - step(vec4(1.0), m));
    m = ax / p;
    float q = 0.5 * (scalefac + 1.0);
    gl_FragColor = sign(x) * (floor(m * q) / q) * p;
}
