#version 330 core
// The moving colour volume: four gaussians orbiting the centre, warped and pushed by the voice.
uniform vec4 u[22];
in vec2 vPosition;
layout(location = 0) out vec4 outColor;

float slot(int i) { return u[i / 4][i % 4]; }

void main() {
    vec2 size = vec2(slot(0), slot(1));
    float time = slot(2);
    vec2 p = (vPosition * size - 0.5 * size) / min(size.x, size.y);
    float radius = slot(4) * (1.0 + slot(5) * sin(time * slot(6)) + slot(85));
    float warp = slot(12);
    vec2 q = p + warp * 0.1 * vec2(sin(p.y * slot(13) * 6.0 + time * slot(14)), cos(p.x * slot(13) * 6.0 + time * slot(15)));
    q.y -= slot(80) * 0.2;
    q *= vec2(exp(-slot(81)), exp(slot(81)));
    vec3 color = vec3(0.0);
    float density = 0.0;
    for (int i = 0; i < 4; ++i) {
        int at = 24 + 8 * i;
        float phase = slot(at + 5) + slot(68 + i) + time * slot(at + 4) * 0.1;
        vec2 centre = radius * vec2(cos(phase), sin(phase * 1.3)) * (0.5 + slot(7));
        centre += slot(7) * vec2(slot(8) * sin(time + float(i)), slot(9) * cos(time * 1.1 + float(i)));
        float sigma = slot(at + 3) * 0.5 * (1.0 + slot(76) * 0.2 + slot(84));
        float g = exp(-dot(q - centre, q - centre) / (2.0 * sigma * sigma));
        color += g * vec3(slot(at), slot(at + 1), slot(at + 2));
        density += g;
    }
    color /= max(density, 1e-4);
    float turbulence = slot(83);
    color = mix(color, vec3(dot(color, vec3(0.333))), turbulence * 0.3);
    float alpha = clamp(mix(slot(16), slot(17), clamp(density, 0.0, 1.0)) + slot(77), 0.0, 1.0);
    outColor = vec4(color * alpha, alpha);
}
