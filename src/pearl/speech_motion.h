#pragma once

#include "audio/speech_features.h"
#include "audio/speech_settings.h"

#include <array>
#include <cstdint>
#include <optional>

namespace quillora {

struct AudioResponse;

// A critically damped spring, advanced by the exact solution over each step.
struct CriticalSpring {
    float position = 0;
    float velocity = 0;

    // Nothing changes for a step of 0, a negative step or NaN. A settling below 0.02 acts as 0.02.
    void advance(float target, float dt, float settling);
    bool operator==(const CriticalSpring&) const = default;
};

// The level in 0...1 that moves the orb: loudness above the speaker's noise floor, gated near it.
[[nodiscard]] float motionLevel(const SpeechFeatures& features, float gain);

// The speech-driven springs of the orb's motion.
struct SpeechMotion {
    CriticalSpring elevation;
    CriticalSpring stretch;
    CriticalSpring orientation;
    CriticalSpring turbulence;
    CriticalSpring displacement;
    CriticalSpring energy;
    CriticalSpring kick;
    float hit = 0;
    CriticalSpring voicing;
    std::optional<float> heldPitch;
    double heldAt = 0;
    std::uint64_t generation = 0;
    std::uint64_t lastAttack = 0;
    int processedAttacks = 0;

    bool operator==(const SpeechMotion&) const = default;

    void advance(const SpeechFeatures& features, float dt, const SpeechSettings& settings,
                 const AudioResponse& response);
    // Slots 80-87 of the parameter block; the last is 1, marking the speech block live.
    [[nodiscard]] std::array<float, 8> uniforms() const;
};

}  // namespace quillora
