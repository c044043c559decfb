#pragma once

#include <optional>

#include "kit/dictation/language.h"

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

    friend bool operator==(const LanguageChoice&, const LanguageChoice&) = default;

private:
    explicit LanguageChoice(Kind kind, std::optional<Language> language = std::nullopt)
        : m_kind(kind), m_language(std::move(language)) {}

    Kind m_kind;
    std::optional<Language> m_language;
};

}  // namespace quillora
