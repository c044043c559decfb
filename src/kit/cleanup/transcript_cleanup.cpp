#include "kit/cleanup/transcript_cleanup.h"

#include <unicode/uchar.h>

namespace quillora {

namespace {

using namespace UnicodeText;

bool inJoiningBlock(char32_t c) {
    return (c >= 0x0E00 && c <= 0x0EFF) || (c >= 0x1000 && c <= 0x109F) || (c >= 0x1780 && c <= 0x17FF) ||
           (c >= 0x3005 && c <= 0x3007) || (c >= 0x3040 && c <= 0x30FF) || (c >= 0x31F0 && c <= 0x31FF) ||
           (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) ||
           (c >= 0xFF66 && c <= 0xFF9F) || (c >= 0x20000 && c <= 0x3FFFF);
}

bool isSpaceOrTab(QChar c) { return c == u' ' || c == u'\t'; }

QString withoutTrailingSpacesAndTabs(QString text) {
    qsizetype end = text.size();
    while (end > 0 && isSpaceOrTab(text[end - 1])) --end;
    text.truncate(end);
    return text;
}

QString withoutLeadingSpacesAndTabs(const QString& text) {
    qsizetype start = 0;
    while (start < text.size() && isSpaceOrTab(text[start])) ++start;
    return text.mid(start);
}

// The text without its one final "." (or "。" where asked), unless it ends with "..".
bool endsWithSinglePeriod(const QString& text) { return text.endsWith(u'.') && !text.endsWith(QStringLiteral("..")); }

// Spaces and tabs in the platform's sense: white space that is no line break.
bool isBlank(QStringView character) { return isWhiteSpace(character) && !isLineBreak(character); }

const QString& closingMarks() {
    static const QString marks = QStringLiteral(".,;:?!\u2026)]}\u201D\u2019");
    return marks;
}

const QString& listMarkers() {
    static const QString markers = QStringLiteral("-*\u2022+>#");
    return markers;
}

}  // namespace

QString rawValue(TextForm form) { return form == TextForm::line ? QStringLiteral("line") : QStringLiteral("commit"); }

std::optional<TextForm> textFormFromRaw(const QString& raw) {
    if (raw == u"line") return TextForm::line;
    if (raw == u"commit") return TextForm::commit;
    return std::nullopt;
}

QString label(TextForm form) {
    return form == TextForm::line ? QStringLiteral("Single line, no final period")
                                  : QStringLiteral("Commit summary and body");
}

const QList<TextForm>& allTextForms() {
    static const QList<TextForm> all{TextForm::line, TextForm::commit};
    return all;
}

bool joinsWithoutSpaces(QStringView character) {
    for (const char32_t c : scalars(character)) {
        const auto mask = categoryMask(c);
        const bool letterOrMark = (mask & (U_GC_LM_MASK | U_GC_LO_MASK | U_GC_MN_MASK | U_GC_MC_MASK)) != 0;
        if (letterOrMark && inJoiningBlock(c)) return true;
    }
    return false;
}

namespace TranscriptCleanup {

QString shaped(const QString& text, TextForm form) {
    const QString trimmedText = trimmed(text);
    for (const QChar c : trimmedText)
        if (isLineBreak(char32_t(c.unicode()))) return text;
    if (form == TextForm::commit) {
        static const Regex sentenceBreak(QStringLiteral("[.?!]\\s+(?=\\S)"));
        if (const auto match = sentenceBreak.firstMatch(trimmedText)) {
            QString summary = trimmedText.left(match->start + 1);
            if (endsWithSinglePeriod(summary)) summary.chop(1);
            return summary + QStringLiteral("\n\n") + trimmedText.mid(match->end);
        }
    } else {
        static const Regex twoSentences(QStringLiteral("[.?!]\\s"));
        if (twoSentences.matches(trimmedText)) return text;
    }
    if (endsWithSinglePeriod(trimmedText)) return trimmedText.chopped(1);
    return trimmedText;
}

QString removingFillers(const QString& text, const LanguageRules& rules) {
    const Regex* fillers = rules.fillers();
    if (!fillers) return text;
    QString current = text;
    // Every round removes at least one character of filler; the bound only guards the loop.
    for (qsizetype round = 0; round <= text.size(); ++round) {
        const auto match = fillers->firstMatch(current);
        if (!match || match->end <= match->start || match->end > current.size()) break;
        current = joined(current.left(match->start), current.mid(match->end), rules);
    }
    return current;
}

QString joined(const QString& leftPart, const QString& rightPart, const LanguageRules& rules) {
    QString left = withoutTrailingSpacesAndTabs(leftPart);
    QString right = withoutLeadingSpacesAndTabs(rightPart);
    const auto& sentenceEnds = rules.sentenceEnds();
    const auto& pauses = LanguageRules::pauses();

    const QString lastLeft = lastGrapheme(left).toString();
    const bool leftEndsSentence = left.isEmpty() || sentenceEnds.contains(lastLeft) || isLineBreak(QStringView(lastLeft));

    // The leading run of pause marks and sentence ends on the right.
    const auto bounds = graphemeBoundaries(right);
    qsizetype marksEnd = 0;
    QString firstSentenceEnd;
    for (qsizetype i = 1; i < bounds.size(); ++i) {
        const QString character = right.mid(bounds[i - 1], bounds[i] - bounds[i - 1]);
        const bool isEnd = sentenceEnds.contains(character);
        if (!isEnd && !pauses.contains(character)) break;
        if (isEnd && firstSentenceEnd.isEmpty()) firstSentenceEnd = character;
        marksEnd = bounds[i];
    }
    if (marksEnd > 0) {
        const bool leftEndsWithPause = pauses.contains(lastLeft);
        if (leftEndsWithPause && !firstSentenceEnd.isEmpty()) {
            left = left.chopped(lastLeft.size()) + firstSentenceEnd;
            right = withoutLeadingSpacesAndTabs(right.mid(marksEnd));
        } else if (leftEndsSentence || leftEndsWithPause) {
            right = withoutLeadingSpacesAndTabs(right.mid(marksEnd));
        }
    }
    if (left.isEmpty()) {
        qsizetype start = 0;
        while (start < right.size()) {
            const QStringView character = firstGrapheme(QStringView(right).mid(start));
            if (!isLineBreak(character)) break;
            start += character.size();
        }
        right = right.mid(start);
    }
    const QString lastAfterMarks = lastGrapheme(left).toString();
    if (leftEndsSentence || sentenceEnds.contains(lastAfterMarks)) right = capitalizingFirstWord(right, rules.locale());

    if (right.isEmpty()) {
        while (!left.isEmpty() && isLineBreak(lastGrapheme(left))) left.chop(lastGrapheme(left).size());
        return left;
    }
    if (left.isEmpty()) return right;
    const QString first = firstGrapheme(right).toString();
    const bool tight = isLineBreak(QStringView(lastAfterMarks)) || isLineBreak(QStringView(first)) ||
                       pauses.contains(first) || sentenceEnds.contains(first) || joinsWithoutSpaces(lastAfterMarks) ||
                       joinsWithoutSpaces(first);
    return tight ? left + right : left + u' ' + right;
}

QString capitalizingFirstWord(const QString& text, const QString& locale) {
    if (text.isEmpty()) return text;
    const auto bounds = graphemeBoundaries(text);
    const QStringView first = QStringView(text).left(bounds[1]);
    if (!isLowercase(first)) return text;
    for (qsizetype i = 2; i < bounds.size(); ++i) {
        const QStringView character = QStringView(text).mid(bounds[i - 1], bounds[i] - bounds[i - 1]);
        if (!isLetter(character)) break;
        if (isUppercase(character)) return text;
    }
    return toUpper(first, locale) + text.mid(bounds[1]);
}

bool needsSpace(const QString& before, QStringView first) {
    if (before.isEmpty() || isWhiteSpace(first)) return false;
    const QStringView last = lastGrapheme(before);
    if (joinsWithoutSpaces(first) || joinsWithoutSpaces(last)) return false;
    if (last == u"\"") {
        const QStringView rest = QStringView(before).chopped(last.size());
        return !rest.isEmpty() && !isWhiteSpace(lastGrapheme(rest));
    }
    if (isLetter(last) || isNumber(last)) return true;
    return last.size() == 1 && closingMarks().contains(last[0]);
}

bool midSentence(const QString& before, const LanguageRules& rules) {
    qsizetype end = before.size();
    while (end > 0 && isSpaceOrTab(before[end - 1])) --end;
    if (end == 0) return false;
    const QString last = lastGrapheme(QStringView(before).left(end)).toString();
    if (isLineBreak(QStringView(last)) || rules.sentenceEnds().contains(last) || last == u":") return false;

    qsizetype lineStart = before.size();
    while (lineStart > 0 && !isLineBreak(char32_t(before[lineStart - 1].unicode()))) --lineStart;
    const QString line = before.mid(lineStart);
    if (!isWhiteSpace(lastGrapheme(line))) return true;

    const QStringList characters = graphemes(line);
    qsizetype from = 0;
    qsizetype to = characters.size();
    while (from < to && isBlank(characters[from])) ++from;
    while (to > from && isBlank(characters[to - 1])) --to;
    const QStringList trimmedLine = characters.mid(from, to - from);
    bool allMarkers = true;
    for (const QString& character : trimmedLine)
        if (character.size() != 1 || !listMarkers().contains(character[0])) allMarkers = false;
    if (allMarkers) return false;
    if (trimmedLine.size() >= 2 && trimmedLine.back() == u")") {
        bool numbers = true;
        for (qsizetype i = 0; i + 1 < trimmedLine.size(); ++i)
            if (!isNumber(QStringView(trimmedLine[i]))) numbers = false;
        if (numbers) return false;
    }
    return true;
}

QString lowercasingCommonFirstWord(const QString& text, const LanguageRules& rules) {
    const auto bounds = graphemeBoundaries(text);
    qsizetype i = 1;
    const auto character = [&](qsizetype n) { return QStringView(text).mid(bounds[n - 1], bounds[n] - bounds[n - 1]); };
    while (i < bounds.size() && isWhiteSpace(character(i))) ++i;
    if (i >= bounds.size()) return text;
    const qsizetype wordStart = i;
    while (i < bounds.size()) {
        const QStringView c = character(i);
        if (!isLetter(c) && c != u"'" && c != u"\u2019") break;
        ++i;
    }
    if (i == wordStart) return text;
    if (!isUppercase(character(wordStart))) return text;
    for (qsizetype n = wordStart + 1; n < i; ++n)
        if (isUppercase(character(n))) return text;
    QString word = text.mid(bounds[wordStart - 1], bounds[i - 1] - bounds[wordStart - 1]);
    word.replace(u'\u2019', u'\'');
    if (!rules.commonWords().contains(toLower(word, rules.locale()))) return text;
    const QStringView first = character(wordStart);
    return text.left(bounds[wordStart - 1]) + toLower(first, rules.locale()) + text.mid(bounds[wordStart]);
}

QString fitted(const QString& input, const QString& before, const QString& after, const LanguageRules& rules) {
    if (input.isEmpty()) return input;
    QString text = input;
    if (needsSpace(before, firstGrapheme(text))) text.prepend(u' ');
    if (midSentence(before, rules)) text = lowercasingCommonFirstWord(text, rules);
    if (after.isEmpty()) return text;
    const QStringView following = firstGrapheme(after);
    const QStringView last = lastGrapheme(text);
    const bool followingStops =
        LanguageRules::pauses().contains(following.toString()) || following == u"." || following == u"\u3002";
    if (followingStops && (endsWithSinglePeriod(text) || text.endsWith(u'\u3002'))) {
        text.chop(1);
        return text;
    }
    if ((isLetter(following) || isNumber(following)) && !isWhiteSpace(last) && !joinsWithoutSpaces(following) &&
        !joinsWithoutSpaces(last))
        text.append(u' ');
    return text;
}

}  // namespace TranscriptCleanup

}  // namespace quillora
