// Plain copy.
// Reads: sampler "tex" (unit 0 unless set otherwise) at coordinate set 0.
// Writes: the texel read, all four channels unchanged (R, G, B, A).
uniform sampler2D tex;

void main()
{
    gl_FragColor = texture2D(tex, gl_TexCoord[0].st);
}
