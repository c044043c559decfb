#pragma once

#include "kit/history/history_entry.h"

#include <QLocale>
#include <QString>

namespace quillora {

// The texts of one history row that the entry's display texts do not already give.
namespace HistoryRowText {

// How many user-perceived characters of a transcript the row's accessibility label reads.
inline constexpr int spokenCharacters = 180;

// A recording's second line: its progress, else the transcript's first non-empty line, else "".
[[nodiscard]] QString subtitle(const HistoryEntry& entry);
// What accessibility reads for a dictation's text: the transcript's first 180 graphemes, else the
// placeholder.
[[nodiscard]] QString spokenText(const HistoryEntry& entry);
// The language's name in `locale`, empty when the entry names none.
[[nodiscard]] QString languageName(const HistoryEntry& entry, const QLocale& locale = QLocale());

}  // namespace HistoryRowText

}  // namespace quillora
