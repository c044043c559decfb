#pragma once

#include "audio/speech_features.h"

#include <QString>

#include <optional>
#include <vector>

namespace quillora {

class Defaults;

// The guided calibration of one microphone: 3 s of room sound, then 15 s of normal speech, turned
// into a calibration or a refusal. A value fed snapshots on the main thread.
class CalibrationSession {
public:
    enum class Stage { idle, room, speech, complete };
    static constexpr double roomSeconds = 3;
    static constexpr double speechSeconds = 15;

    [[nodiscard]] static QString rawValue(Stage stage);

    void begin(const VoiceCalibration& previous);
    void consume(const SpeechFeatures& features);
    void cancel();

    [[nodiscard]] Stage stage() const { return m_stage; }
    [[nodiscard]] double elapsed() const { return m_elapsed; }
    [[nodiscard]] const QString& message() const { return m_message; }
    [[nodiscard]] const std::optional<VoiceCalibration>& result() const { return m_result; }
    [[nodiscard]] const std::optional<double>& previousTime() const { return m_previousTime; }

private:
    void finish();

    Stage m_stage = Stage::idle;
    double m_elapsed = 0;
    std::vector<float> m_noise;
    std::vector<float> m_voice;
    std::vector<float> m_pitches;
    double m_voicedTime = 0;
    std::optional<double> m_previousTime;
    std::optional<VoiceCalibration> m_result;
    QString m_message;
    VoiceCalibration m_original;
};

// Finished calibrations in the user defaults: one per microphone, at most 10, newest first.
class VoiceCalibrations {
public:
    static constexpr int limit = 10;

    explicit VoiceCalibrations(Defaults& defaults) : m_defaults(defaults) {}

    // Missing, undecodable and invalid entries all read as absent and stay where they are.
    [[nodiscard]] std::optional<VoiceCalibration> calibration(const QString& microphone) const;
    void save(const VoiceCalibration& calibration, const QString& microphone);
    void remove(const QString& microphone);

private:
    Defaults& m_defaults;
};

}  // namespace quillora
