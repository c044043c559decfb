#pragma once

#include "audio/speech_features.h"

#include <optional>

namespace quillora {

// The tuning of the orb's voice-driven motion, handed to the analysis when a capture starts. The
// analysis reads `attackDB`, `vowels` and `calibration`; the rest travels for the orb.
struct SpeechSettings {
    bool enabled = true;
    float attackDB = 6;
    float pitch = 0.35f;
    float timbre = 0.4f;
    bool vowels = false;
    float vowelStrength = 0.3f;
    float settling = 0.12f;
    std::optional<float> rise;
    std::optional<float> swell;
    std::optional<float> swirl;
    std::optional<float> punch;
    std::optional<float> idleMotion;
    std::optional<VoiceCalibration> calibration;

    [[nodiscard]] bool valid() const;
    bool operator==(const SpeechSettings&) const = default;

    [[nodiscard]] float riseSettling() const { return rise.value_or(0.05f); }
    [[nodiscard]] float swellAmount() const { return swell.value_or(1.0f); }
    [[nodiscard]] float swirlAmount() const { return swirl.value_or(0.5f); }
    [[nodiscard]] float punchAmount() const { return punch.value_or(1.0f); }
    [[nodiscard]] float idleSpeed() const { return idleMotion.value_or(0.0f); }
    void setIdleSpeed(float value) { idleMotion = value; }

    [[nodiscard]] JsonValue toJson() const;
    [[nodiscard]] static std::optional<SpeechSettings> fromJson(const QJsonValue& json);
};

}  // namespace quillora
