#include "kit/recognition/sparse_transcript.h"

#include <unicode/brkiter.h>
#include <unicode/unistr.h>

#include <QTextBoundaryFinder>
#include <memory>

namespace quillora {
namespace {

bool inJoiningBlock(char32_t c) {
    return (c >= 0x0E00 && c <= 0x0EFF) || (c >= 0x1000 && c <= 0x109F) || (c >= 0x1780 && c <= 0x17FF) ||
           (c >= 0x3005 && c <= 0x3007) || (c >= 0x3040 && c <= 0x30FF) || (c >= 0x31F0 && c <= 0x31FF) ||
           (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) ||
           (c >= 0xFF66 && c <= 0xFF9F) || (c >= 0x20000 && c <= 0x3FFFF);
}

bool isLetterOrMark(char32_t c) {
    switch (QChar::category(c)) {
        case QChar::Letter_Modifier:
        case QChar::Letter_Other:
        case QChar::Mark_NonSpacing:
        case QChar::Mark_SpacingCombining:
            return true;
        default:
            return false;
    }
}

// The first grapheme cluster of a text.
QString firstCharacter(const QString& text) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    const qsizetype end = finder.toNextBoundary();
    return end > 0 ? text.left(end) : text;
}

std::size_t wordCount(const QString& text) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> words(
        icu::BreakIterator::createWordInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !words)
        return std::size_t(text.split(QLatin1Char(' '), Qt::SkipEmptyParts).size());
    const icu::UnicodeString unicode(false, reinterpret_cast<const char16_t*>(text.utf16()),
                                     int32_t(text.size()));
    words->setText(unicode);
    std::size_t count = 0;
    // Segments of spaces and punctuation carry the "none" status; every other segment is a word.
    words->first();
    for (int32_t end = words->next(); end != icu::BreakIterator::DONE; end = words->next()) {
        const int32_t rule = words->getRuleStatus();
        if (rule < UBRK_WORD_NONE || rule >= UBRK_WORD_NONE_LIMIT) ++count;
    }
    return count;
}

}  // namespace

bool joinsWithoutSpaces(const QString& character) {
    for (char32_t c : character.toUcs4())
        if (isLetterOrMark(c) && inJoiningBlock(c)) return true;
    return false;
}

bool SparseTranscript::isSparse(const QString& text, double seconds) {
    if (!(seconds >= minimumSeconds)) return false;
    return wordsPerSecond * seconds > double(wordCount(text));
}

QString SparseTranscript::joined(const QStringList& texts) {
    QString result;
    for (const QString& text : texts) {
        if (text.isEmpty()) continue;
        if (!result.isEmpty() && !joinsWithoutSpaces(firstCharacter(text))) result += QLatin1Char(' ');
        result += text;
    }
    return result;
}

}  // namespace quillora
