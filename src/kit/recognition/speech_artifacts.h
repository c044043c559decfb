#pragma once

#include <QString>

namespace quillora {

// Cleans repetition loops out of a finished transcript: a word or a phrase of up to four words
// written four times in a row, or a unit of one to four letters written six times inside a word.
namespace SpeechArtifacts {

// The text cut where the first loop begins, keeping one copy of the repeated words; the text
// unchanged (spacing included) when there is none. Replacement characters are always removed.
[[nodiscard]] QString removingRepetition(const QString& text);

}  // namespace SpeechArtifacts

}  // namespace quillora
