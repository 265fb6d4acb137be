// One radix-2 stage by the twiddle-texture strategy, vertex stage.
// Drawn as a texel-space pass: glOrtho(0, N, 0, H) with N = z_steps.
// Passes texture coordinate set 0, which interpolates to the centre of the
// destination texel, and half_texel = 1/(2N). The operand coordinates in the
// twiddle texture are texel left edges m/N, and a nearest fetch exactly on a
// texel edge may select either neighbour on real hardware, so the fragment
// stage moves them to the texel centre. N is not sent by the host: the
// projection holds it (glOrtho(0, N, ...) puts 2/N in element [0][0]).
varying vec2 coord;
varying float half_texel;

void main()
{
    gl_Position = ftransform();
    coord = gl_MultiTexCoord0.st;
    half_texel = 0.25 * gl_ProjectionMatrix[0][0];
}
