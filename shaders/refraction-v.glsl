// Refraction pass, vertex stage (unit-square pass).
// Reads: set 0 (field texel centre), set 1 s (frequency-pair texel centre),
// set 2 (s = sample depth in m shifted by z_nudge, t = sound-speed texel
// centre), all interpolating linearly across the quad.
// Writes: them as the varyings coord, pair and depth_coord.
varying vec2 coord;
varying float pair;
varying vec2 depth_coord;

void main()
{
    gl_Position = ftransform();
    coord = gl_MultiTexCoord0.st;
    pair = gl_MultiTexCoord1.s;
    depth_coord = gl_MultiTexCoord2.st;
}
