// Refraction pass (provisional operator): phase screen with water and
// sediment, loss terms, smoothed density and sponge.
// Reads: tex at coord (R, G = frequency 2j, B, A = 2j+1); support1 at pair
// (R, B water loss, G, A sediment loss); support2 at pair (R, B = k0/2, G, A =
// 0.5/k0^2); depth at r_coord (R = sea floor in m); ssp at depth_coord.t (R =
// sound speed in m/s).
// Writes: the refracted field in the same channels.
uniform sampler2D tex;
uniform sampler1D support1;
uniform sampler1D support2;
uniform sampler1D depth;
uniform sampler1D ssp;
uniform float delta_r;
uniform float r_coord;
uniform float alpha_sponge;
uniform float rho_average;
uniform float half_rho_difference;
uniform float c0;
uniform float c0_div_c_sediment_m1;
uniform float sponge_layer_start;
uniform float sponge_layer_end;
uniform float three_inv_sponge_len;
varying vec2 coord;
varying float pair;
varying vec2 depth_coord;

void main()
{
    vec4 x = texture2D(tex, coord);
    vec4 s1 = texture1D(support1, pair);
    vec4 s2 = texture1D(support2, pair);
    float zb = texture1D(depth, r_coord).r;
    // Sample i lies at (i + 1/2) dz, where the sine transform places it.
    float z = depth_coord.t * sponge_layer_end;
    float dz = abs(dFdx(z));
    float c = texture1D(ssp, depth_coord.t).r;

    bool water = z < zb;
    float n = water ? c0 / c : 1.0 + c0_div_c_sediment_m1;
    float n2 = n * n;
    vec2 loss = water ? s1.rb : s1.ga;

    // Density smoothed across the sea floor, entering as
    // (1/(2 k0^2)) (rho''/rho - 1.5 (rho'/rho)^2).
    float L = 2.0 * dz;
    float u = clamp((z - zb) / L, -15.0, 15.0);
    float t = 1.0 - 2.0 / (exp(2.0 * u) + 1.0);
    float rho = rho_average + half_rho_difference * t;
    float d1 = half_rho_difference * (1.0 - t * t) / L / rho;
    float d2 = -2.0 * t * half_rho_difference * (1.0 - t * t) / (L * L) / rho;
    vec2 n2_eff = n2 + s2.ga * (d2 - 1.5 * d1 * d1);

    float sw = (z - sponge_layer_end) * three_inv_sponge_len;
    float sponge = z > sponge_layer_start ? alpha_sponge * exp(-sw * sw) : 0.0;

    vec2 phase = s2.rb * delta_r * (n2_eff - 1.0);
    vec2 decay = exp(-s2.rb * delta_r * (n2 * loss + sponge));
    vec2 cr = decay * cos(phase);
    vec2 sr = decay * sin(phase);
    gl_FragColor = vec4(x.r * cr.x - x.g * sr.x, x.r * sr.x + x.g * cr.x,
                        x.b * cr.y - x.a * sr.y, x.b * sr.y + x.a * cr.y);
}
