// Live display of the stored field.
// Reads: sampler "tex" on unit 0 (the result texture) at coordinate set 0;
// R, G are the real and imaginary parts of the field of the first
// frequency (B, A, the second frequency, are not shown).
// Writes: RGB = the viridis colour of the level 20 log10|psi| over the fixed
// window LEVEL_BOTTOM .. LEVEL_TOP dB, A = 1. Levels below the window, and
// a zero field, take the dark end of the map; levels above it the bright end.
uniform sampler2D tex;

const float LEVEL_TOP = 0.0;     // dB: about the starting field's peak (sqrt(k0))
const float LEVEL_BOTTOM = -60.0;

// Polynomial fit of the viridis colour map (perceptually uniform, readable
// in grey and by colour-blind viewers), t in [0, 1] from dark to bright.
vec3 viridis(float t)
{
    const vec3 c0 = vec3(0.2777273272234177, 0.005407344544966578, 0.3340998053353061);
    const vec3 c1 = vec3(0.1050930431085774, 1.404613529898575, 1.384590162594685);
    const vec3 c2 = vec3(-0.3308618287255563, 0.214847559468213, 0.09509516302823659);
    const vec3 c3 = vec3(-4.634230498983486, -5.799100973351585, -19.33244095627987);
    const vec3 c4 = vec3(6.228269936347081, 14.17993336680509, 56.69055260068105);
    const vec3 c5 = vec3(4.776384997670288, -13.74514537774601, -65.35303263337234);
    const vec3 c6 = vec3(-5.435455855934631, 4.645852612178535, 26.3124352495832);
    return c0 + t * (c1 + t * (c2 + t * (c3 + t * (c4 + t * (c5 + t * c6)))));
}

void main()
{
    vec2 psi = texture2D(tex, gl_TexCoord[0].st).rg;
    // 20 log10|psi| = 10 log10|psi|^2; the floor keeps log2 finite at zero
    // (it lies far below the window, so zero maps to the dark end).
    float power = max(dot(psi, psi), 1.0e-30);
    float level = 10.0 * 0.30102999566 * log2(power);
    float t = clamp((level - LEVEL_BOTTOM) / (LEVEL_TOP - LEVEL_BOTTOM), 0.0, 1.0);
    gl_FragColor = vec4(clamp(viridis(t), 0.0, 1.0), 1.0);
}
