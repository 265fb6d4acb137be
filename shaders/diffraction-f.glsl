// Diffraction pass: the free-propagation operator over one range step in the
// vertical-wavenumber domain, with the transform normalisation.
// Reads: tex (2-D field of sine coefficients) at coord.st: R, G = frequency
// 2j, B, A = frequency 2j+1; delta_r_div_double_k0_tex (1-D) at pair: R and B
// = D = delta_r/(2 k0) of the two frequencies; coord.p = kz of the sample.
// Writes: scalefac * exp(-i kz^2 D) * x in the same channels.
// The phase is reduced to [-pi, pi] before cos and sin: kz^2 D reaches
// hundreds of radians at high wavenumbers, where the sine and cosine units of
// many cards lose accuracy.
uniform sampler2D tex;
uniform sampler1D delta_r_div_double_k0_tex;
uniform float scalefac;
varying vec3 coord;
varying float pair;

void main()
{
    const float two_pi = 6.2831853;
    vec4 x = texture2D(tex, coord.st);
    vec2 d = texture1D(delta_r_div_double_k0_tex, pair).rb;
    vec2 phase = -(coord.p * coord.p) * d;
    phase -= two_pi * floor(phase / two_pi + 0.5);
    vec2 c = scalefac * cos(phase);
    vec2 s = scalefac * sin(phase);
    gl_FragColor = vec4(x.r * c.x - x.g * s.x, x.r * s.x + x.g * c.x,
                        x.b * c.y - x.a * s.y, x.b * s.y + x.a * c.y);
}
