// Reorder pass, vertex stage (unit-square pass): passes texture coordinate
// set 0, which interpolates to the centre of the destination texel.
varying vec2 coord;

void main()
{
    gl_Position = ftransform();
    coord = gl_MultiTexCoord0.st;
}
