#include "audio/speech_settings.h"

#include <QJsonObject>

#include <cmath>

namespace quillora {

namespace {

bool within(float value, float low, float high) { return std::isfinite(value) && value >= low && value <= high; }
bool withinWhenPresent(const std::optional<float>& value, float low, float high) {
    return !value || within(*value, low, high);
}

// An optional number: absent or null leaves it absent; any other non-number fails the record.
bool readOptional(const QJsonObject& object, const QString& key, std::optional<float>& out) {
    const auto value = object.value(key);
    if (value.isUndefined() || value.isNull()) return true;
    if (!value.isDouble()) return false;
    out = float(value.toDouble());
    return true;
}

}  // namespace

bool SpeechSettings::valid() const {
    return within(attackDB, 3, 15) && std::isfinite(pitch) && std::isfinite(timbre) && std::isfinite(vowelStrength) &&
           within(settling, 0.08f, 0.3f) && withinWhenPresent(rise, 0.02f, 0.3f) && withinWhenPresent(swell, 0, 3) &&
           withinWhenPresent(swirl, 0, 1) && withinWhenPresent(punch, 0, 3) && withinWhenPresent(idleMotion, 0, 1) &&
           (!calibration || calibration->valid());
}

JsonValue SpeechSettings::toJson() const {
    auto json = JsonValue::object();
    json.insert("enabled", enabled);
    json.insert("attackDB", JsonValue::float32(attackDB));
    json.insert("pitch", JsonValue::float32(pitch));
    json.insert("timbre", JsonValue::float32(timbre));
    json.insert("vowels", vowels);
    json.insert("vowelStrength", JsonValue::float32(vowelStrength));
    json.insert("settling", JsonValue::float32(settling));
    const std::pair<const char*, const std::optional<float>*> optionals[] = {
        {"rise", &rise}, {"swell", &swell}, {"swirl", &swirl}, {"punch", &punch}, {"idleMotion", &idleMotion}};
    for (const auto& [key, value] : optionals)
        if (*value) json.insert(QString::fromLatin1(key), JsonValue::float32(**value));
    if (calibration) json.insert("calibration", calibration->toJson());
    return json;
}

std::optional<SpeechSettings> SpeechSettings::fromJson(const QJsonValue& json) {
    if (!json.isObject()) return std::nullopt;
    const auto object = json.toObject();
    SpeechSettings settings;
    const auto enabled = object.value("enabled");
    const auto vowels = object.value("vowels");
    if (!enabled.isBool() || !vowels.isBool()) return std::nullopt;
    settings.enabled = enabled.toBool();
    settings.vowels = vowels.toBool();
    const std::pair<const char*, float*> required[] = {{"attackDB", &settings.attackDB},
                                                       {"pitch", &settings.pitch},
                                                       {"timbre", &settings.timbre},
                                                       {"vowelStrength", &settings.vowelStrength},
                                                       {"settling", &settings.settling}};
    for (const auto& [key, field] : required) {
        const auto value = JsonRead::number(object, QString::fromLatin1(key));
        if (!value) return std::nullopt;
        *field = float(*value);
    }
    if (!readOptional(object, "rise", settings.rise) || !readOptional(object, "swell", settings.swell) ||
        !readOptional(object, "swirl", settings.swirl) || !readOptional(object, "punch", settings.punch) ||
        !readOptional(object, "idleMotion", settings.idleMotion))
        return std::nullopt;
    const auto calibration = object.value("calibration");
    if (!calibration.isUndefined() && !calibration.isNull()) {
        settings.calibration = VoiceCalibration::fromJson(calibration);
        if (!settings.calibration) return std::nullopt;
    }
    return settings;
}

}  // namespace quillora
