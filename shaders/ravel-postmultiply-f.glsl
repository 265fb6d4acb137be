// Postmultiply pass: type-II sine coefficients back to the FFT bins that the
// forward stages produced (the inverse stages then give N times the row).
// Reads: ravel_data_tex (1-D, the bin-pair table) at destination texel t:
// r, g = left edges of coefficients t-1 and N-1-t (N-1 twice for t = 0),
// b, a = their weights; tex (2-D field) at those two coefficients in the
// same row, A and B; exp_data_tex (1-D) at texel t itself:
// E = exp(-i*pi*t/(2N)).
// Writes: E*(i*b*A - a*B) for both complex samples (R, G and B, A).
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
    vec2 e = texture1D(exp_data_tex, coord.s).rg;
    vec4 m = vec4(-p.g, p.r, -p.a, p.b) - q;
    gl_FragColor = e.x * m + e.y * vec4(-m.g, m.r, -m.a, m.b);
}
