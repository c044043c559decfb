#pragma once

#include <QString>

#include "kit/cleanup/language_rules.h"

namespace quillora::TranscriptCleanup {

// The text adapted to the field around the caret: a leading space after a word or closing mark,
// a final mark dropped before the field's own punctuation, a trailing space before a following
// word. `before` holds at most the last 16 units before the caret (a line feed first when the
// field starts there), `after` at most one character.
[[nodiscard]] QString fitted(const QString& text, const QString& before, const QString& after,
                             const LanguageRules& rules);

}  // namespace quillora::TranscriptCleanup
