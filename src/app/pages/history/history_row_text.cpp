#include "app/pages/history/history_row_text.h"

#include "design/history_entry_text.h"
#include "kit/common/unicode_text.h"
#include "kit/dictation/language.h"

#include <QRegularExpression>

namespace quillora::HistoryRowText {

QString subtitle(const HistoryEntry& entry) {
    if (const auto progress = HistoryEntryText::progressText(entry)) return *progress;
    static const QRegularExpression newlines(QStringLiteral("[\\n\\x{000B}\\f\\r\\x{0085}\\x{2028}\\x{2029}]"));
    const QStringList lines = entry.transcript().split(newlines, Qt::SkipEmptyParts);
    return lines.isEmpty() ? QString() : lines.front();
}

QString spokenText(const HistoryEntry& entry) {
    const QString transcript = entry.transcript();
    if (transcript.isEmpty()) return HistoryEntryText::placeholder(entry.state());
    const QList<qsizetype> bounds = UnicodeText::graphemeBoundaries(transcript);
    if (bounds.size() - 1 <= spokenCharacters) return transcript;
    return transcript.left(bounds[spokenCharacters]);
}

QString languageName(const HistoryEntry& entry, const QLocale& locale) {
    const auto code = entry.language();
    return code ? Language::fromStored(*code).name(locale) : QString();
}

}  // namespace quillora::HistoryRowText
