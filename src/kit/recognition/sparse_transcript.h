#pragma once

#include <QString>
#include <QStringList>

namespace quillora {

// True when one of the character's scalars is a letter or mark of a script written without
// spaces between words (Han, kana, Thai, Lao, Khmer, Myanmar).
[[nodiscard]] bool joinsWithoutSpaces(const QString& character);

// Whether a transcript holds too few words for its audio, and how the texts of parts join.
namespace SparseTranscript {
inline constexpr double minimumSeconds = 20;
inline constexpr double wordsPerSecond = 0.25;
inline constexpr double partSeconds = 60;

// Fewer than one word per four seconds, for audio of 20 s or more.
[[nodiscard]] bool isSparse(const QString& text, double seconds);
// The non-empty texts in order, a space before each unless it starts with a character that
// joins without spaces; nothing trimmed.
[[nodiscard]] QString joined(const QStringList& texts);
}  // namespace SparseTranscript

}  // namespace quillora
