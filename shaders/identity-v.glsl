// Vertex stage of the copy, probe, truncation and display passes.
// Reads: the fixed-function vertex (under the pass's projection and
// model-view) and texture-coordinate set 0.
// Writes: the position, and set 0 unchanged as gl_TexCoord[0].
void main()
{
    gl_Position = ftransform();
    gl_TexCoord[0] = gl_MultiTexCoord0;
}
