#include "pearl/speech_motion.h"

#include "pearl/pearl_configuration.h"

#include <algorithm>
#include <cmath>

namespace quillora {

namespace {

constexpr float stretchLimit = 0.22314355f;  // ln 1.25

float clampUnit(float value, float low, float high) {
    // A NaN falls to the low end, never through to the shaders.
    if (std::isnan(value) || value < low) return low;
    return std::min(value, high);
}

// A spring that rises with `riseSettling` and falls with `settling`.
void advanceDirected(CriticalSpring& spring, float target, float dt, const SpeechSettings& settings) {
    if (!(dt > 0)) return;
    const float tau =
        spring.position < target ? std::fmax(settings.riseSettling(), 0.02f) : std::fmax(settings.settling, 0.02f);
    spring.advance(target, dt, tau);
}

}  // namespace

void CriticalSpring::advance(float target, float dt, float settling) {
    if (!(dt > 0)) return;
    const float omega = 5.84f / std::fmax(settling, 0.02f);
    const float x = position - target;
    const float s = velocity + omega * x;
    const float e = std::exp(-omega * dt);
    position = target + e * (x + dt * s);
    velocity = e * (velocity - dt * omega * s);
}

float motionLevel(const SpeechFeatures& features, float gain) {
    if (!features.active || !(features.audio.rms > 0)) return 0;
    const float decibels = features.audio.decibels;
    const float noiseFloor = features.calibration.noiseFloor;
    const float gate = std::clamp((decibels - noiseFloor - 6) / 10, 0.0f, 1.0f);
    const float low = noiseFloor + 8;
    const float high = std::max(low + 12, features.calibration.loudnessHigh);
    const float level = std::clamp((gain + decibels - low) / (high - low), 0.0f, 1.0f);
    return gate * level;
}

void SpeechMotion::advance(const SpeechFeatures& features, float dt, const SpeechSettings& settings,
                           const AudioResponse& response) {
    const double now = features.audio.time;
    if (generation != features.generation) {
        generation = features.generation;
        lastAttack = 0;
        heldPitch.reset();
    }
    for (const auto& attack : features.attacks) {
        if (attack.id <= lastAttack) continue;
        lastAttack = attack.id;
        const double age = now - attack.time;
        if (age < 0 || age > 0.15) continue;  // seen, without effect
        kick.velocity = std::min(kick.velocity + attack.strength * response.impulses * 5, 8.0f);
        hit = std::max(hit, attack.strength * settings.punchAmount());
        ++processedAttacks;
    }

    const float e = motionLevel(features, response.gain);

    if (features.pitchHz && features.pitchConfidence >= 0.8f) {
        heldPitch = features.pitchHz;
        heldAt = now;
    } else if (!(now - heldAt >= 0 && now - heldAt <= 0.25)) {
        heldPitch.reset();
    }
    float p = 0;
    if (heldPitch) {
        const auto& calibration = features.calibration;
        const float span = std::fmax(std::log(calibration.pitchHigh / calibration.pitchLow), 0.1f);
        p = clampUnit(2 * std::log(*heldPitch / calibration.pitchLow) / span - 1, -1, 1);
    }

    const float brightness = 0.5f * std::clamp((features.audio.centroidHz - 500) / 4500, 0.0f, 1.0f) +
                             0.5f * std::min(features.rolloffHz / 8000, 1.0f);
    const float noisiness = std::clamp((1 - features.periodicity) * 0.6f + features.flatness * 0.4f, 0.0f, 1.0f);

    float ox = 0;
    float oy = 0;
    if (settings.vowels && features.vowel) {
        ox = clampUnit((features.vowel->f1 - 550) / 400, -1, 1) * settings.vowelStrength * 0.65f;
        oy = clampUnit((features.vowel->f2 / features.vowel->f1 - 3) / 3, -1, 1) * settings.vowelStrength * 0.18f;
    }

    advanceDirected(energy, e, dt, settings);
    elevation.advance(e * p * settings.pitch * 0.2f, dt, settings.settling);
    advanceDirected(displacement, e * response.loudness * 0.04f, dt, settings);
    stretch.advance(std::clamp(oy + e * response.frequency * 0.015f, -stretchLimit, stretchLimit), dt,
                    settings.settling);
    orientation.advance(ox, dt, settings.settling);
    advanceDirected(turbulence, settings.timbre * e * brightness * noisiness, dt, settings);
    advanceDirected(voicing, e * std::clamp(features.periodicity, 0.0f, 1.0f), dt, settings);
    kick.advance(0, dt, 0.1f);
    hit *= std::exp(-dt / 0.112f);
}

std::array<float, 8> SpeechMotion::uniforms() const {
    return {elevation.position,
            std::clamp(stretch.position, -stretchLimit, stretchLimit),
            orientation.position,
            std::clamp(turbulence.position, 0.0f, 1.0f),
            std::clamp(kick.position, 0.0f, 0.2f),
            std::clamp(displacement.position, 0.0f, 0.12f),
            std::clamp(voicing.position, 0.0f, 1.0f),
            1.0f};
}

}  // namespace quillora
