#include "kit/cleanup/effects.h"

#include "kit/common/lossy.h"

#include <QJsonObject>

namespace quillora {

namespace {

std::optional<QString> stringIn(const QJsonObject& object, QStringView key) {
    const auto value = object.value(key);
    if (!value.isString()) return std::nullopt;
    return value.toString();
}

std::optional<bool> boolIn(const QJsonObject& object, QStringView key) {
    const auto value = object.value(key);
    if (!value.isBool()) return std::nullopt;
    return value.toBool();
}

}  // namespace

std::expected<Effects, QString> Effects::decode(const QJsonValue& json) {
    if (!json.isObject()) return std::unexpected(QStringLiteral("Expected a dictionary"));
    const auto object = json.toObject();
    Effects effects;
    effects.language = LanguageChoice::decoded(object.value(u"language"));
    effects.vocabulary = decodedLossyList<Term>(object.value(u"vocabulary"));
    if (const auto raw = stringIn(object, u"cleanup")) effects.cleanup = cleanupStrategyFromRaw(*raw);
    effects.instructions = stringIn(object, u"instructions");
    effects.replacesInstructions = boolIn(object, u"replacesInstructions");
    effects.layout = boolIn(object, u"layout");
    if (const auto raw = stringIn(object, u"form")) effects.form = textFormFromRaw(*raw);
    return effects;
}

JsonValue Effects::encoded() const {
    auto object = JsonValue::object();
    if (language) object.insert(QStringLiteral("language"), language->encoded());
    if (vocabulary) object.insert(QStringLiteral("vocabulary"), TermList::encoded(*vocabulary));
    if (cleanup) object.insert(QStringLiteral("cleanup"), rawValue(*cleanup));
    if (instructions) object.insert(QStringLiteral("instructions"), *instructions);
    if (replacesInstructions) object.insert(QStringLiteral("replacesInstructions"), *replacesInstructions);
    if (layout) object.insert(QStringLiteral("layout"), *layout);
    if (form) object.insert(QStringLiteral("form"), rawValue(*form));
    return object;
}

size_t qHash(const Effects& effects, size_t seed) {
    QtPrivate::QHashCombine hash;
    seed = hash(seed, effects.language.has_value());
    if (effects.language) seed = hash(seed, *effects.language);
    seed = hash(seed, effects.vocabulary.has_value());
    if (effects.vocabulary) seed = hash(seed, *effects.vocabulary);
    seed = hash(seed, effects.cleanup ? int(*effects.cleanup) : -1);
    seed = hash(seed, effects.instructions.has_value());
    if (effects.instructions) seed = hash(seed, *effects.instructions);
    seed = hash(seed, effects.replacesInstructions ? int(*effects.replacesInstructions) : -1);
    seed = hash(seed, effects.layout ? int(*effects.layout) : -1);
    seed = hash(seed, effects.form ? int(*effects.form) : -1);
    return seed;
}

}  // namespace quillora
