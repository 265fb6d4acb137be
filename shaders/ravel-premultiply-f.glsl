// Premultiply pass: FFT bins to type-II sine coefficients (times 1/2).
// Reads: ravel_data_tex (1-D, the bin-pair table) at destination texel t:
// r, g = left edges of bins t+1 and N-1-t (bin 0 twice for t = N-1), b, a =
// their weights; tex (2-D field) at those two bins in the same row, A and B;
// exp_data_tex (1-D) at the second bin: E = exp(+i*pi*(N-1-t)/(2N)).
// Writes: b*conj(E)*A + a*E*B for both complex samples (R, G and B, A).
// Half-texel offset: the stored coordinates are left edges m/N, where a
// nearest fetch may pick either neighbour on real hardware, so they are
// moved to the texel centre. The fragment of texel i has coordinate
// (i + 0.5)/N and window position i + 0.5 (the viewport starts at 0), so
// their ratio is 1/N without the host sending N.
uniform sampler2D tex;
uniform sampler1D ravel_data_tex;
uniform sampler1D exp_data_tex;
varying vec2 coord;

void main()
{
    float half_texel = 0.5 * coord.s / gl_FragCoord.x;
    vec4 pair = texture1D(ravel_data_tex, coord.s);
    vec2 at = pair.rg + half_texel;
    vec4 p = pair.b * texture2D(tex, vec2(at.x, coord.t));
    vec4 q = pair.a * texture2D(tex, vec2(at.y, coord.t));
    vec2 e = texture1D(exp_data_tex, at.y).rg;
    // conj(E)*p + E*q = Re E * (p + q) + Im E * i * (q - p)
    vec4 s = p + q;
    vec4 d = q - p;
    gl_FragColor = e.x * s + e.y * vec4(-d.g, d.r, -d.a, d.b);
}
