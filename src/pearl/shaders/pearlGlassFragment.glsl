#version 330 core
// The volume seen through a glass sphere: refraction near the rim, a soft edge, a halo and a tint
// for the end states. Premultiplied alpha out.
uniform vec4 u[22];
uniform sampler2D volume;
in vec2 vPosition;
layout(location = 0) out vec4 outColor;

float slot(int i) { return u[i / 4][i % 4]; }

void main() {
    vec2 size = vec2(slot(0), slot(1));
    vec2 p = (vPosition * size - 0.5 * size) / min(size.x, size.y);
    float sphere = max(slot(56), 0.05) * 0.5;
    float d = length(p) / sphere;
    float softness = max(slot(61), 0.01);
    float mask = 1.0 - smoothstep(1.0 - softness * 0.25, 1.0, d);
    float bend = slot(57) * pow(clamp(d, 0.0, 1.0), 2.0);
    vec2 uv = vPosition - (vPosition - 0.5) * bend;
    vec4 inside = texture(volume, uv);
    float state = slot(65);
    float age = slot(66);
    float settle = clamp(age / 0.85, 0.0, 1.0);
    vec3 tint = vec3(1.0);
    if (state > 5.5 && state < 6.5) tint = mix(vec3(1.0), vec3(1.0, 0.45, 0.4), settle);
    if (state > 3.5 && state < 4.5) tint = mix(vec3(1.0), vec3(0.55, 1.0, 0.6), settle * 0.6);
    vec3 glassColor = mix(vec3(slot(20), slot(21), slot(22)), vec3(1.0), 0.3);
    float fill = clamp(inside.a + 0.35, 0.0, 1.0);
    vec3 color = inside.rgb + glassColor * (fill - inside.a);
    float rim = smoothstep(0.7, 1.0, d) * mask * 0.25;
    color = color * tint + vec3(rim);
    float halo = slot(18) * 0.15 * exp(-8.0 * max(d - 1.0, 0.0)) * (1.0 - mask) * step(1.0, d);
    float alpha = clamp(fill * mask + halo, 0.0, 1.0);
    outColor = vec4(color * mask + glassColor * halo, alpha);
}
