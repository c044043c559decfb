#version 330 core
// A gaussian along the step direction over the radius, nine taps.
uniform vec4 u[1];
uniform sampler2D source;
in vec2 vPosition;
layout(location = 0) out vec4 outColor;

void main() {
    vec2 stepSize = u[0].xy;
    float radius = max(u[0].z, 0.0);
    vec4 sum = vec4(0.0);
    float weights = 0.0;
    for (int i = -4; i <= 4; ++i) {
        float t = float(i) / 4.0;
        float w = exp(-2.0 * t * t);
        sum += w * texture(source, vPosition + stepSize * radius * t);
        weights += w;
    }
    outColor = sum / weights;
}
