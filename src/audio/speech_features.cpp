#include "audio/speech_features.h"

#include <QJsonObject>

#include <cmath>

namespace quillora {

QString SpectralModes::rawValue(SpectralMode mode) {
    return mode == SpectralMode::flow ? QStringLiteral("flow") : QStringLiteral("responsive");
}

std::optional<SpectralMode> SpectralModes::fromRawValue(const QString& raw) {
    for (const SpectralMode mode : all)
        if (rawValue(mode) == raw) return mode;
    return std::nullopt;
}

int SpectralModes::spectrumSize(SpectralMode mode) { return mode == SpectralMode::flow ? 4096 : 2048; }
int SpectralModes::hopSize(SpectralMode mode) { return spectrumSize(mode) / 2; }

JsonValue SpectralModes::toJson(SpectralMode mode) { return rawValue(mode); }

std::optional<SpectralMode> SpectralModes::fromJson(const QJsonValue& json) {
    if (!json.isString()) return std::nullopt;
    return fromRawValue(json.toString());
}

std::optional<double> JsonRead::number(const QJsonObject& object, const QString& key) {
    const auto value = object.value(key);
    if (!value.isDouble()) return std::nullopt;
    return value.toDouble();
}

const AudioFeatures AudioFeatures::quiet{};

JsonValue AudioFeatures::toJson() const {
    auto json = JsonValue::object();
    json.insert("time", time);
    json.insert("rms", JsonValue::float32(rms));
    json.insert("decibels", JsonValue::float32(decibels));
    json.insert("level", JsonValue::float32(level));
    json.insert("low", JsonValue::float32(low));
    json.insert("mid", JsonValue::float32(mid));
    json.insert("high", JsonValue::float32(high));
    json.insert("onset", JsonValue::float32(onset));
    json.insert("centroidHz", JsonValue::float32(centroidHz));
    return json;
}

std::optional<AudioFeatures> AudioFeatures::fromJson(const QJsonValue& json) {
    if (!json.isObject()) return std::nullopt;
    const auto object = json.toObject();
    const char* keys[] = {"time", "rms", "decibels", "level", "low", "mid", "high", "onset", "centroidHz"};
    double values[9];
    for (int i = 0; i < 9; ++i) {
        const auto value = JsonRead::number(object, QString::fromLatin1(keys[i]));
        if (!value) return std::nullopt;
        values[i] = *value;
    }
    return AudioFeatures{values[0],        float(values[1]), float(values[2]), float(values[3]), float(values[4]),
                         float(values[5]), float(values[6]), float(values[7]), float(values[8])};
}

bool VoiceCalibration::valid() const {
    for (const float value : {noiseFloor, loudnessLow, loudnessHigh, pitchLow, pitchHigh})
        if (!std::isfinite(value)) return false;
    return noiseFloor >= -100 && noiseFloor <= -15 && loudnessLow >= -100 && loudnessLow + 3 < loudnessHigh &&
           loudnessHigh <= 0 && pitchLow >= 60 && pitchLow + 10 < pitchHigh && pitchHigh <= 600;
}

JsonValue VoiceCalibration::toJson() const {
    auto json = JsonValue::object();
    json.insert("noiseFloor", JsonValue::float32(noiseFloor));
    json.insert("loudnessLow", JsonValue::float32(loudnessLow));
    json.insert("loudnessHigh", JsonValue::float32(loudnessHigh));
    json.insert("pitchLow", JsonValue::float32(pitchLow));
    json.insert("pitchHigh", JsonValue::float32(pitchHigh));
    return json;
}

std::optional<VoiceCalibration> VoiceCalibration::fromJson(const QJsonValue& json) {
    if (!json.isObject()) return std::nullopt;
    const auto object = json.toObject();
    const auto noise = JsonRead::number(object, "noiseFloor");
    const auto low = JsonRead::number(object, "loudnessLow");
    const auto high = JsonRead::number(object, "loudnessHigh");
    const auto pitchLow = JsonRead::number(object, "pitchLow");
    const auto pitchHigh = JsonRead::number(object, "pitchHigh");
    if (!noise || !low || !high || !pitchLow || !pitchHigh) return std::nullopt;
    return VoiceCalibration{float(*noise), float(*low), float(*high), float(*pitchLow), float(*pitchHigh)};
}

const SpeechFeatures SpeechFeatures::quiet{};

}  // namespace quillora
