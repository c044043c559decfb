#include "audio/voice_calibration.h"

#include "audio/percentile.h"
#include "foundation/defaults.h"
#include "foundation/settings_catalogue.h"

#include <QJsonDocument>

#include <algorithm>

namespace quillora {

QString CalibrationSession::rawValue(Stage stage) {
    switch (stage) {
    case Stage::idle: return QStringLiteral("idle");
    case Stage::room: return QStringLiteral("room");
    case Stage::speech: return QStringLiteral("speech");
    case Stage::complete: return QStringLiteral("complete");
    }
    return {};
}

void CalibrationSession::begin(const VoiceCalibration& previous) {
    *this = CalibrationSession();
    m_stage = Stage::room;
    m_original = previous;
    m_message = QStringLiteral("Room sound · stay quiet for 3 seconds");
}

void CalibrationSession::cancel() {
    *this = CalibrationSession();
    m_message = QStringLiteral("Calibration cancelled; previous settings retained.");
}

void CalibrationSession::consume(const SpeechFeatures& features) {
    if (m_stage == Stage::idle || m_stage == Stage::complete) return;
    const double t = features.audio.time;
    if (!m_previousTime) {
        m_previousTime = t;
        return;
    }
    if (t > *m_previousTime) {
        // Capped, so a stall never counts as quiet time or speech time.
        const double dt = std::min(t - *m_previousTime, 0.1);
        m_elapsed += dt;
        if (m_stage == Stage::room) {
            m_noise.push_back(features.audio.decibels);
            if (m_elapsed >= roomSeconds) {
                m_stage = Stage::speech;
                m_elapsed = 0;
                m_message = QStringLiteral("Speak normally for 15 seconds");
            }
        } else if (m_stage == Stage::speech) {
            if (features.active) m_voice.push_back(features.audio.decibels);
            if (features.pitchHz && features.pitchConfidence >= 0.8f) {
                m_pitches.push_back(*features.pitchHz);
                m_voicedTime += dt;
            }
            if (m_elapsed >= speechSeconds) finish();
        }
    }
    m_previousTime = t;
}

void CalibrationSession::finish() {
    float low = m_original.loudnessLow;
    float high = m_original.loudnessHigh;
    const float noise = percentile(m_noise, 0.5f);
    if (m_voice.size() >= 15) {
        low = std::clamp(percentile(m_voice, 0.1f), -100.0f, -10.0f);
        high = std::min(std::max(percentile(m_voice, 0.9f), low + 6), 0.0f);
    }
    std::optional<VoiceCalibration> candidate;
    if (m_voicedTime >= 3 && !m_pitches.empty()) {
        const float pitchLow = std::clamp(percentile(m_pitches, 0.1f), 60.0f, 570.0f);
        const float pitchHigh = std::min(std::max(percentile(m_pitches, 0.9f), pitchLow + 20), 600.0f);
        candidate = VoiceCalibration{std::clamp(noise, -100.0f, -15.0f), low, high, pitchLow, pitchHigh};
    }
    if (candidate && candidate->valid()) {
        m_result = candidate;
        m_message = QStringLiteral("Voice calibration saved for this microphone.");
    } else {
        m_result.reset();
        m_message = QStringLiteral("Not enough speech detected. Previous calibration retained.");
    }
    m_stage = Stage::complete;
}

std::optional<VoiceCalibration> VoiceCalibrations::calibration(const QString& microphone) const {
    const auto data = m_defaults.stored(Settings::Capture::calibration(microphone));
    if (!data) return std::nullopt;
    QJsonParseError error{};
    const auto document = QJsonDocument::fromJson(*data, &error);
    if (error.error != QJsonParseError::NoError) return std::nullopt;
    auto calibration = VoiceCalibration::fromJson(document.object());
    if (!calibration || !calibration->valid()) return std::nullopt;
    return calibration;
}

void VoiceCalibrations::save(const VoiceCalibration& calibration, const QString& microphone) {
    const auto& stored = Settings::Capture::calibration;
    m_defaults.write(stored(microphone), writeJson(calibration.toJson()));

    QStringList calibrated;
    for (const QString& key : m_defaults.keys())
        if (stored.holds(key)) calibrated.append(key.mid(stored.prefix.size()));
    const QStringList old = m_defaults.read(Settings::Capture::calibrationOrder);

    QStringList order{microphone};
    for (const QString& id : old)
        if (id != microphone && calibrated.contains(id) && !order.contains(id)) order.append(id);
    QStringList rest;
    for (const QString& id : calibrated)
        if (!order.contains(id)) rest.append(id);
    std::sort(rest.begin(), rest.end());
    order += rest;

    for (qsizetype i = limit; i < order.size(); ++i) m_defaults.remove(stored(order[i]));
    m_defaults.write(Settings::Capture::calibrationOrder, order.mid(0, limit));
}

void VoiceCalibrations::remove(const QString& microphone) {
    m_defaults.remove(Settings::Capture::calibration(microphone));
    QStringList order = m_defaults.read(Settings::Capture::calibrationOrder);
    order.removeAll(microphone);
    m_defaults.write(Settings::Capture::calibrationOrder, order);
}

}  // namespace quillora
