// Refraction pass, vertex stage (unit-square pass).
// Reads: set 0 (field texel centre), set 1 s (frequency-pair texel centre),
// set 2 t (sound-speed texel centre, (i + 1/2)/z_steps), and the density,
// sediment and sponge uniforms.
// Writes: coord, pair and depth_t (interpolated), and in pass_constants the
// per-pass constants of the fragment stage (the same at every vertex):
//   x, y = e1, e2: weights of the first-order pass_constants correction (the
//          excess of 1/rho over the sharp step above and below the floor,
//          over the integral of sech^2/rho, all in units of the smoothing
//          length);
//   z = n^2 - 1 of the sediment;
//   w = ln(1/alpha_sponge).
// Working them out once per vertex keeps the logarithms off the hot path.
uniform float rho_average;
uniform float half_rho_difference;
uniform float c0_div_c_sediment_m1;
uniform float alpha_sponge;
varying vec2 coord;
varying float pair;
varying float depth_t;
varying vec4 pass_constants;

void main()
{
    gl_Position = ftransform();
    coord = gl_MultiTexCoord0.st;
    pair = gl_MultiTexCoord1.s;
    depth_t = gl_MultiTexCoord2.t;

    float m = c0_div_c_sediment_m1;
    pass_constants.z = m * (2.0 + m);
    pass_constants.w = -log(alpha_sponge);
#if R300_BENCHMARK_WORKAROUND
    pass_constants.xy = vec2(0.0);
#else
    float rho1 = rho_average - half_rho_difference;
    float rho2 = rho_average + half_rho_difference;
    // half_rho_difference / ln(rho2/rho1) tends to rho_average/2 for equal
    // densities, where the quotient itself is 0/0.
    float lr = log(rho2 / rho1);
    float q = abs(lr) > 1.0e-6 ? half_rho_difference / lr : 0.5 * rho_average;
    float k = half_rho_difference / (rho1 * rho2) * q;
    pass_constants.x = -k * log(2.0 * rho_average / rho1);
    pass_constants.y = k * log(2.0 * rho_average / rho2);
#endif
}
