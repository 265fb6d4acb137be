// Texture-coordinate probe: shows how exactly the card interpolates a
// coordinate.
// Reads: the interpolated s of coordinate set 0; no texture.
// Writes: R = s; G, B, A = 0.
void main()
{
    gl_FragColor = vec4(gl_TexCoord[0].s, 0.0, 0.0, 0.0);
}
