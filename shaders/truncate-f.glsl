// Mantissa truncation: imitates a card that carries fewer mantissa bits.
// Reads: tex (2-D field) at the fragment's texel; scalefac = 2^b - 1.
// Writes: every channel with only its b leading significant bits kept
// (the leading one counts as one of them), rounded toward zero: with
// |x| = m * 2^e, 1 <= m < 2, the result is sign(x) * floor(m * 2^(b-1)) /
// 2^(b-1) * 2^e. Zero stays zero; b of 24 or more changes no float32 value;
// magnitudes below the smallest normal float (2^-126), which many cards
// flush anyway, become zero.
// Every step is exact in binary floating point (scaling by powers of two and
// floor), given exp2 exact at integers; log2 may be a little off at exact
// powers of two, which the correction of e absorbs.
uniform sampler2D tex;
uniform float scalefac;

void main()
{
    vec4 x = texture2D(tex, gl_TexCoord[0].st);
    const float smallest_normal = 1.17549435e-38;
    vec4 ax = abs(x) * step(vec4(smallest_normal), abs(x));
    vec4 e = floor(log2(max(ax, vec4(smallest_normal))));
    vec4 m = ax / exp2(e);
    // log2 may round across a power of two: bring m into [1, 2), never
    // below the smallest normal exponent (zero keeps e = -126 and m = 0)
    e += step(vec4(2.0), m) - (vec4(1.0) - step(vec4(1.0), m)) * step(vec4(-125.5), e);
    vec4 p = exp2(e);
    m = ax / p;
    float q = 0.5 * (scalefac + 1.0);
    gl_FragColor = sign(x) * (floor(m * q) / q) * p;
}
