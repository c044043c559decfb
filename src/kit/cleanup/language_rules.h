#pragma once

#include "kit/common/unicode_text.h"
#include "kit/dictation/language.h"

#include <QSet>
#include <QString>

namespace quillora {

// What the rule-based text functions know of one speech language: its fillers, its common words,
// its sentence ends and the locale of its case mapping. Built from fixed tables; any thread.
class LanguageRules {
public:
    explicit LanguageRules(const Language& language);

    // The language's code, or "en" for a code outside the supported languages.
    [[nodiscard]] const QString& locale() const { return m_locale; }
    // Matches one filler with the pause mark after it; none for languages without fillers.
    [[nodiscard]] const UnicodeText::Regex* fillers() const { return m_fillers; }
    // In lower case.
    [[nodiscard]] const QSet<QString>& commonWords() const { return m_commonWords; }
    // The seven common sentence ends and the language's own, one character each.
    [[nodiscard]] const QSet<QString>& sentenceEnds() const { return m_sentenceEnds; }
    [[nodiscard]] bool removesFillers() const { return m_fillers != nullptr; }

    // , ; : and their ideographic and full-width forms.
    [[nodiscard]] static const QSet<QString>& pauses();
    // The filler pattern of a language, exactly as it is compiled; empty without fillers.
    [[nodiscard]] static QString fillerPattern(const QString& code);

private:
    QString m_locale;
    const UnicodeText::Regex* m_fillers = nullptr;
    QSet<QString> m_commonWords;
    QSet<QString> m_sentenceEnds;
};

}  // namespace quillora
