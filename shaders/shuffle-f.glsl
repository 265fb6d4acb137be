// Reorder pass (shuffle before the forward stages, unshuffle after the
// inverse ones).
// Reads: shuffle_data (1-D) at the destination texel: r = left edge of the
// source texel, g = its sign (+1 or -1); tex (2-D field) at that source
// texel in the same row.
// Writes: sign * source, all four channels (both complex samples).
// Half-texel offset: the stored coordinate is a left edge m/N, where a
// nearest fetch may pick either neighbour on real hardware, so it is moved
// to the texel centre. The fragment of texel i has coordinate (i + 0.5)/N
// and window position i + 0.5 (the viewport starts at 0), so their ratio
// is 1/N without the host sending N.
uniform sampler2D tex;
uniform sampler1D shuffle_data;
varying vec2 coord;

void main()
{
    float half_texel = 0.5 * coord.s / gl_FragCoord.x;
    vec4 sh = texture1D(shuffle_data, coord.s);
    gl_FragColor = sh.g * texture2D(tex, vec2(sh.r + half_texel, coord.t));
}
