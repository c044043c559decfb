#include "kit/cleanup/transcript_cleanup.h"

namespace quillora::TranscriptCleanup {

namespace {

bool needsSpace(const QString& before, QChar first) {
    if (before.isEmpty() || first.isSpace()) return false;
    const QChar last = before.back();
    if (last == u'"') return before.size() >= 2 && !before.at(before.size() - 2).isSpace();
    if (last.isLetterOrNumber()) return true;
    return QStringLiteral(".,;:?!…)]}”’").contains(last);
}

}  // namespace

QString fitted(const QString& text, const QString& before, const QString& after, const LanguageRules&) {
    if (text.isEmpty()) return text;
    QString result = text;
    if (needsSpace(before, text.front())) result.prepend(u' ');
    if (after.isEmpty()) return result;
    const QChar next = after.front();
    const bool endsWithMark = (result.endsWith(u'.') || result.endsWith(QChar(0x3002))) && !result.endsWith(QStringLiteral(".."));
    if ((next == u'.' || next == QChar(0x3002) || QStringLiteral(",;:").contains(next)) && endsWithMark) {
        result.chop(1);
        return result;
    }
    if (next.isLetterOrNumber() && !result.back().isSpace()) result.append(u' ');
    return result;
}

}  // namespace quillora::TranscriptCleanup
