/*
 * Converts a language rule to and from its stored JSON object. Decoding counts which of the three
 * case keys are present before it looks at a value, and only the fixed case goes on to read a
 * language; decoded() is the same parse with the error text dropped. Encoding writes the keys that
 * decoding looks for, so the two must change together.
 */
#include "kit/dictation/language_choice.h"

#include <QJsonObject>

namespace quillora {

std::expected<LanguageChoice, QString> LanguageChoice::decode(const QJsonValue& json) {
    if (!json.isObject()) return std::unexpected(QStringLiteral("Expected a dictionary"));
    const auto object = json.toObject();
    const bool automatic = object.contains(u"automatic");
    const bool fixed = object.contains(u"fixed");
    const bool conversation = object.contains(u"fromConversation");
    // Presence alone counts, whatever the value: {"automatic":{},"fixed":{"_0":"de"}} sums to 2
    // and is refused, and so is {} with 0.
    if (int(automatic) + int(fixed) + int(conversation) != 1)
        return std::unexpected(QStringLiteral("Expected one language choice"));
    if (automatic) return LanguageChoice::automatic();
    if (conversation) return LanguageChoice::fromConversation();
    const auto payload = object.value(u"fixed");
    if (!payload.isObject()) return std::unexpected(QStringLiteral("Expected a dictionary"));
    const auto language = Language::decoded(payload.toObject().value(u"_0"));
    if (!language) return std::unexpected(QStringLiteral("Expected a language under \"_0\""));
    return LanguageChoice::fixed(*language);
}

std::optional<LanguageChoice> LanguageChoice::decoded(const QJsonValue& json) {
    auto choice = decode(json);
    if (!choice) return std::nullopt;
    return *choice;
}

JsonValue LanguageChoice::encoded() const {
    auto object = JsonValue::object();
    switch (m_kind) {
    case Kind::automatic: object.insert(QStringLiteral("automatic"), JsonValue::object()); break;
    case Kind::fromConversation: object.insert(QStringLiteral("fromConversation"), JsonValue::object()); break;
    case Kind::fixed: {
        auto payload = JsonValue::object();
        // fixed() is the one factory for this kind and passes a language, so the default is not
        // expected here.
        payload.insert(QStringLiteral("_0"), m_language.value_or(Language{}).stored());
        object.insert(QStringLiteral("fixed"), std::move(payload));
        break;
    }
    }
    return object;
}

}  // namespace quillora
