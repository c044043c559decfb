#include "pearl/audio_motion.h"

#include "pearl/pearl_configuration.h"

#include <algorithm>
#include <cmath>

namespace quillora {

namespace {

void approach(float& value, float target, float dt, float tauBelow, float tauAbove) {
    const float tau = value < target ? tauBelow : tauAbove;
    value += (target - value) * (1 - std::exp(-dt / tau));
}

// The speeds of the first four splats; a shorter list counts its missing speeds as 0.
std::array<float, 4> splatSpeeds(const PearlConfiguration& settings) {
    std::array<float, 4> speeds{};
    const auto count = std::min<std::size_t>(settings.splats.size(), speeds.size());
    for (std::size_t i = 0; i < count; ++i) speeds[i] = settings.splats[i].speed;
    return speeds;
}

std::uint64_t newestAttack(const SpeechFeatures& features) {
    return features.attacks.empty() ? 0 : features.attacks.back().id;
}

}  // namespace

void AudioMotion::advanceSpeech(const SpeechFeatures& features, double elapsed, const PearlConfiguration& settings) {
    const AudioResponse response = settings.response();
    const SpeechSettings speech = response.speechSettings();
    if (!speech.enabled) {
        useSpeech = false;
        // Attacks heard meanwhile are never replayed once speech comes back.
        speechMotion.generation = features.generation;
        speechMotion.lastAttack = newestAttack(features);
        advance(features.audio, elapsed, settings);
        return;
    }
    useSpeech = true;
    if (!(elapsed >= 0)) return;
    timeOffset -= elapsed;
    double remaining = std::min(elapsed, 0.1);
    if (elapsed < 0.1 && elapsed <= 1e-9) return;

    const auto speeds = splatSpeeds(settings);
    const float swirl = speech.swirlAmount();
    const double idle = speech.idleSpeed();
    for (int i = 0; i < 12 && remaining > 1e-9; ++i) {
        const double step = std::min(remaining, 1.0 / 120);
        remaining -= step;
        const float dt = float(step);
        speechMotion.advance(features, dt, speech, response);
        const float e = speechMotion.energy.position;
        const float rate = e < 0.000001f ? 0.0f : std::min(e * swirl, 1.0f);
        timeOffset += step * (idle + (1 - idle) * double(rate));
        level = e;
        approach(bands[0], features.audio.low * e, dt, 0.025f, 0.16f);
        approach(bands[1], features.audio.mid * e, dt, 0.025f, 0.16f);
        approach(bands[2], features.audio.high * e, dt, 0.025f, 0.16f);
        const float v[4] = {bands[0], bands[1], bands[2], (bands[1] + bands[2]) / 2};
        for (int s = 0; s < 4; ++s)
            phases[s] += speeds[s] * dt * swirl * (v[s] * response.frequency * 0.7f + response.loudness * e);
        impulse = 0;
    }
}

void AudioMotion::advance(const AudioFeatures& features, double elapsed, const PearlConfiguration& settings) {
    if (!(elapsed >= 0)) return;
    const float dt = elapsed >= 0.1 ? 0.1f : float(elapsed);
    if (!(dt > 0)) return;
    const AudioResponse response = settings.response();
    float target = 0;
    if (features.rms > 0) {
        target = std::clamp((response.gain + features.decibels + 60) / 48, 0.0f, 1.0f);
        if (std::isnan(target)) target = 0;
    }
    approach(level, target, dt, 0.015f, 0.12f);
    approach(bands[0], features.low * target, dt, 0.025f, 0.16f);
    approach(bands[1], features.mid * target, dt, 0.025f, 0.16f);
    approach(bands[2], features.high * target, dt, 0.025f, 0.16f);
    approach(impulse, features.onset * target, dt, 0.008f, 0.12f);
    const auto speeds = splatSpeeds(settings);
    const float v[4] = {bands[0], bands[1], bands[2], (bands[1] + bands[2]) / 2};
    for (int s = 0; s < 4; ++s)
        phases[s] +=
            speeds[s] * dt *
            (v[s] * response.frequency * 0.7f + response.loudness * level + response.impulses * impulse * 0.8f);
}

std::array<float, 20> AudioMotion::uniforms(const AudioResponse& response) const {
    std::array<float, 20> out{};
    out[0] = phases[0];
    out[1] = phases[1];
    out[2] = phases[2];
    out[3] = phases[3];
    out[4] = bands[0] * response.frequency;
    out[5] = bands[1] * response.frequency;
    out[6] = bands[2] * response.frequency;
    out[7] = impulse * response.impulses;
    out[8] = level * response.loudness;
    if (useSpeech) {
        const float swell = response.speech ? response.speech->swellAmount() : 1.0f;
        const float pulse = swell * std::clamp(speechMotion.energy.position, 0.0f, 1.0f) + 0.6f * speechMotion.hit;
        out[9] = 0.03f * pulse;
        out[10] = 0.6f * pulse;
        out[11] = 0.25f * pulse;
        const auto speech = speechMotion.uniforms();
        std::copy(speech.begin(), speech.end(), out.begin() + 12);
    } else {
        out[9] = level * response.breath * 0.02f;
    }
    return out;
}

}  // namespace quillora
