#pragma once

#include "foundation/json_writer.h"
#include "kit/dictation/language.h"

#include <QJsonValue>
#include <QString>

#include <expected>
#include <optional>

namespace quillora {

// The language rule of a context or of one dictation: one fixed language, automatic detection,
// or the language of the conversation on screen.
class LanguageChoice {
public:
    enum class Kind { fixed, automatic, fromConversation };

    [[nodiscard]] static LanguageChoice fixed(Language language) {
        return LanguageChoice(Kind::fixed, std::move(language));
    }
    [[nodiscard]] static LanguageChoice automatic() { return LanguageChoice(Kind::automatic); }
    [[nodiscard]] static LanguageChoice fromConversation() { return LanguageChoice(Kind::fromConversation); }

    [[nodiscard]] Kind kind() const { return m_kind; }
    [[nodiscard]] bool isFixed() const { return m_kind == Kind::fixed; }
    // The language of a fixed rule; none for the other two.
    [[nodiscard]] const std::optional<Language>& fixedLanguage() const { return m_language; }

    // Stored as an object with exactly one key, the case name: {"automatic":{}},
    // {"fixed":{"_0":"de"}}, {"fromConversation":{}}. Keys that name no case are not counted;
    // the value under "automatic" and "fromConversation" is never read.
    [[nodiscard]] static std::expected<LanguageChoice, QString> decode(const QJsonValue& json);
    [[nodiscard]] static std::optional<LanguageChoice> decoded(const QJsonValue& json);
    [[nodiscard]] JsonValue encoded() const;

    friend bool operator==(const LanguageChoice&, const LanguageChoice&) = default;

private:
    explicit LanguageChoice(Kind kind, std::optional<Language> language = std::nullopt)
        : m_kind(kind), m_language(std::move(language)) {}

    Kind m_kind;
    std::optional<Language> m_language;
};

inline size_t qHash(const LanguageChoice& choice, size_t seed = 0) {
    return qHashMulti(seed, int(choice.kind()), choice.fixedLanguage().value_or(Language{}));
}

}  // namespace quillora
