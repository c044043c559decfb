#version 330 core
// Paints the upper half of the target opaque red and leaves the lower half clear.
uniform vec4 u[22];
uniform sampler2D volume;
in vec2 vPosition;
layout(location = 0) out vec4 outColor;
void main() {
    vec4 lower = vec4(0.0);
    if (u[0].x < 0.0) lower = texture(volume, vPosition);
    outColor = vPosition.y > 0.5 ? vec4(1.0, 0.0, 0.0, 1.0) : lower;
}
