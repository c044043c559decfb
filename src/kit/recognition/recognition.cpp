#include "kit/recognition/recognition.h"

#include <QHashFunctions>
#include <QJsonArray>
#include <QJsonObject>

#include <cmath>
#include <limits>

namespace quillora {
namespace {

// JSON numbers arrive as doubles; an integer field accepts only whole values in range.
std::optional<std::int64_t> integer(const QJsonValue& value) {
    if (!value.isDouble()) return std::nullopt;
    const double number = value.toDouble();
    if (!std::isfinite(number) || std::trunc(number) != number) return std::nullopt;
    if (number < -0x1p63 || number >= 0x1p63) return std::nullopt;
    return std::int64_t(number);
}

std::optional<double> number(const QJsonValue& value) {
    if (!value.isDouble()) return std::nullopt;
    return value.toDouble();
}

}  // namespace

JsonValue EndEvent::json() const {
    JsonValue object = JsonValue::object();
    object.insert(QStringLiteral("position"), JsonValue(static_cast<long long>(position)));
    object.insert(QStringLiteral("probability"), JsonValue::float32(probability));
    object.insert(QStringLiteral("ended"), ended);
    return object;
}

std::optional<EndEvent> EndEvent::decoded(const QJsonValue& value) {
    if (!value.isObject()) return std::nullopt;
    const QJsonObject object = value.toObject();
    const auto position = integer(object.value(QStringLiteral("position")));
    const auto probability = number(object.value(QStringLiteral("probability")));
    const QJsonValue ended = object.value(QStringLiteral("ended"));
    if (!position || !probability || !ended.isBool()) return std::nullopt;
    return EndEvent{*position, float(*probability), ended.toBool()};
}

JsonValue DecodeStats::json() const {
    JsonValue events = JsonValue::array();
    for (const EndEvent& event : ends) events.append(event.json());
    JsonValue object = JsonValue::object();
    object.insert(QStringLiteral("tokens"), JsonValue(static_cast<long long>(tokens)));
    object.insert(QStringLiteral("prefillSeconds"), prefillSeconds);
    object.insert(QStringLiteral("decodeSeconds"), decodeSeconds);
    object.insert(QStringLiteral("ends"), std::move(events));
    return object;
}

std::optional<DecodeStats> DecodeStats::decoded(const QJsonValue& value) {
    if (!value.isObject()) return std::nullopt;
    const QJsonObject object = value.toObject();
    const auto tokens = integer(object.value(QStringLiteral("tokens")));
    const auto prefill = number(object.value(QStringLiteral("prefillSeconds")));
    const auto decode = number(object.value(QStringLiteral("decodeSeconds")));
    const QJsonValue ends = object.value(QStringLiteral("ends"));
    if (!tokens || !prefill || !decode || !ends.isArray()) return std::nullopt;
    DecodeStats stats{*tokens, *prefill, *decode, {}};
    for (const QJsonValue& element : ends.toArray()) {
        auto event = EndEvent::decoded(element);
        if (!event) return std::nullopt;
        stats.ends.append(*event);
    }
    return stats;
}

DecodeStats& DecodeStats::operator+=(const DecodeStats& other) {
    tokens += other.tokens;
    prefillSeconds += other.prefillSeconds;
    decodeSeconds += other.decodeSeconds;
    ends += other.ends;
    return *this;
}

JsonValue Recognition::json() const {
    JsonValue object = JsonValue::object();
    object.insert(QStringLiteral("text"), text);
    object.insert(QStringLiteral("seconds"), seconds);
    object.insert(QStringLiteral("language"), language.stored());
    object.insert(QStringLiteral("languageCertainty"), languageCertainty);
    if (stats) object.insert(QStringLiteral("stats"), stats->json());
    return object;
}

QByteArray Recognition::encoded() const {
    JsonWriteOptions options;
    options.escapeSlashes = true;
    return writeJson(json(), options);
}

std::optional<Recognition> Recognition::decoded(const QJsonValue& value) {
    if (!value.isObject()) return std::nullopt;
    const QJsonObject object = value.toObject();
    const QJsonValue text = object.value(QStringLiteral("text"));
    const auto seconds = number(object.value(QStringLiteral("seconds")));
    const QJsonValue language = object.value(QStringLiteral("language"));
    const auto certainty = number(object.value(QStringLiteral("languageCertainty")));
    if (!text.isString() || !seconds || !language.isString() || !certainty) return std::nullopt;
    Recognition recognition{text.toString(), *seconds, Language::fromStored(language.toString()), *certainty, {}};
    // A null "stats" reads as absent, like a missing key.
    if (const QJsonValue stats = object.value(QStringLiteral("stats")); !stats.isUndefined() && !stats.isNull()) {
        recognition.stats = DecodeStats::decoded(stats);
        if (!recognition.stats) return std::nullopt;
    }
    return recognition;
}

size_t qHash(const EndEvent& event, size_t seed) {
    return qHashMulti(seed, event.position, event.probability, event.ended);
}

size_t qHash(const DecodeStats& stats, size_t seed) {
    seed = qHashMulti(seed, stats.tokens, stats.prefillSeconds, stats.decodeSeconds);
    return qHashRange(stats.ends.begin(), stats.ends.end(), seed);
}

}  // namespace quillora
