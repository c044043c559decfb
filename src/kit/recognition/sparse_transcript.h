#pragma once

#include "kit/cleanup/transcript_cleanup.h"

#include <QString>
#include <QStringList>

namespace quillora {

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
