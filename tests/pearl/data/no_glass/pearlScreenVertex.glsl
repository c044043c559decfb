#version 330 core
// One triangle covering the whole target, from the vertex index alone.
out vec2 vPosition;
void main() {
    vec2 p = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));
    vPosition = p;
    gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);
}
