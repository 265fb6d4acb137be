// Diffraction pass, vertex stage (unit-square pass).
// Reads: set 0 (s, t = field texel centre, p = vertical wavenumber, both
// interpolating linearly across the quad) and set 1 (s = frequency-pair
// texel centre of the per-frequency table).
// Writes: them unchanged as the varyings coord and pair.
varying vec3 coord;
varying float pair;

void main()
{
    gl_Position = ftransform();
    coord = gl_MultiTexCoord0.stp;
    pair = gl_MultiTexCoord1.s;
}
