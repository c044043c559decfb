#pragma once

#include "foundation/json_writer.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace quillora {

// The spectrum size of the analysis: a new spectrum every half size.
enum class SpectralMode { responsive, flow };

namespace SpectralModes {
inline constexpr SpectralMode all[] = {SpectralMode::responsive, SpectralMode::flow};
[[nodiscard]] QString rawValue(SpectralMode mode);
// Exact raw values only; another capitalisation fails.
[[nodiscard]] std::optional<SpectralMode> fromRawValue(const QString& raw);
[[nodiscard]] int spectrumSize(SpectralMode mode);
[[nodiscard]] int hopSize(SpectralMode mode);
[[nodiscard]] JsonValue toJson(SpectralMode mode);
[[nodiscard]] std::optional<SpectralMode> fromJson(const QJsonValue& json);
}  // namespace SpectralModes

// Level and spectral balance of the latest analysis step.
struct AudioFeatures {
    double time = 0;
    float rms = 0;
    float decibels = -140;
    float level = 0;
    float low = 0;
    float mid = 0;
    float high = 0;
    float onset = 0;
    float centroidHz = 0;

    static const AudioFeatures quiet;
    bool operator==(const AudioFeatures&) const = default;
    [[nodiscard]] JsonValue toJson() const;
    [[nodiscard]] static std::optional<AudioFeatures> fromJson(const QJsonValue& json);
};

// One speech attack, roughly a syllable onset.
struct AttackEvent {
    std::uint64_t id = 0;
    double time = 0;
    float strength = 0;
    bool operator==(const AttackEvent&) const = default;
};

// The first two resonances of a voiced frame.
struct VowelResonance {
    float f1 = 0;
    float f2 = 0;
    float confidence = 0;
    bool operator==(const VowelResonance&) const = default;
};

// The voice and room range of one microphone, in dBFS and Hz.
struct VoiceCalibration {
    float noiseFloor = -65;
    float loudnessLow = -55;
    float loudnessHigh = -12;
    float pitchLow = 100;
    float pitchHigh = 300;

    // All finite, bounds inclusive, the two gaps strict.
    [[nodiscard]] bool valid() const;
    bool operator==(const VoiceCalibration&) const = default;
    [[nodiscard]] JsonValue toJson() const;
    // Does not test validity; the readers do.
    [[nodiscard]] static std::optional<VoiceCalibration> fromJson(const QJsonValue& json);
};

// One snapshot of the live voice analysis; never stored or sent.
struct SpeechFeatures {
    static constexpr std::size_t maximumAttacks = 64;

    AudioFeatures audio = AudioFeatures::quiet;
    std::uint64_t generation = 0;
    std::vector<AttackEvent> attacks;
    bool active = false;
    std::optional<float> pitchHz;
    float pitchConfidence = 0;
    float periodicity = 0;
    float flatness = 0;
    float rolloffHz = 0;
    std::optional<VowelResonance> vowel;
    VoiceCalibration calibration;
    double captureTime = 0;
    double analysisTime = 0;
    int discontinuities = 0;

    static const SpeechFeatures quiet;
    bool operator==(const SpeechFeatures&) const = default;
};

namespace JsonRead {
// A required number of an object, or nothing when it is absent or not a number.
[[nodiscard]] std::optional<double> number(const QJsonObject& object, const QString& key);
}  // namespace JsonRead

}  // namespace quillora
