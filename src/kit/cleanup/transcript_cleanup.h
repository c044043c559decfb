#pragma once

#include "kit/cleanup/language_rules.h"

#include <QList>
#include <QString>
#include <QStringView>

#include <optional>
#include <stop_token>

namespace quillora {

// The output shape a writing context may ask for.
enum class TextForm { line, commit };

[[nodiscard]] QString rawValue(TextForm form);
[[nodiscard]] std::optional<TextForm> textFormFromRaw(const QString& raw);
[[nodiscard]] QString label(TextForm form);
[[nodiscard]] const QList<TextForm>& allTextForms();

// True for a character of a script written without spaces between words (Thai, Lao, Myanmar,
// Khmer, kana, Han): one of its scalars is a letter or mark in one of those blocks.
[[nodiscard]] bool joinsWithoutSpaces(QStringView character);

// The rule-based text functions around the language-model work. Pure; any thread.
namespace TranscriptCleanup {

// A single line without its final period, or a commit summary line and body. A text of several
// lines is never reshaped.
[[nodiscard]] QString shaped(const QString& text, TextForm form);
// Deletes every filler match and splices the two sides so spacing, marks and capitals stay right.
// Takes time in proportion to the text. A stop request ends it early with the text as given.
[[nodiscard]] QString removingFillers(const QString& text, const LanguageRules& rules, std::stop_token stop = {});
// Fits text about to be inserted to the characters around the caret.
[[nodiscard]] QString fitted(const QString& text, const QString& before, const QString& after,
                             const LanguageRules& rules);
// Splices the text left and right of a removed piece.
[[nodiscard]] QString joined(const QString& left, const QString& right, const LanguageRules& rules);
[[nodiscard]] QString capitalizingFirstWord(const QString& text, const QString& locale);
[[nodiscard]] bool needsSpace(const QString& before, QStringView first);
[[nodiscard]] bool midSentence(const QString& before, const LanguageRules& rules);
[[nodiscard]] QString lowercasingCommonFirstWord(const QString& text, const LanguageRules& rules);

}  // namespace TranscriptCleanup

}  // namespace quillora
