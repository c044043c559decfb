#include "kit/cleanup/transcript_cleanup.h"

#include <unicode/uchar.h>

#include <algorithm>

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

// Characters a filler is made of, and that keep one from matching next to them.
bool bindsToFiller(char32_t c) { return isLetter(c) || isNumber(c) || c == U'\'' || c == U'\u2019' || c == U'-'; }

// The scalar that ends at `at`, and where it starts.
char32_t scalarBefore(QStringView text, qsizetype& at) {
    if (at >= 2 && text[at - 1].isLowSurrogate() && text[at - 2].isHighSurrogate()) {
        at -= 2;
        return QChar::surrogateToUcs4(text[at], text[at + 1]);
    }
    --at;
    return text[at].unicode();
}

char32_t scalarAt(QStringView text, qsizetype at) {
    if (at + 1 < text.size() && text[at].isHighSurrogate() && text[at + 1].isLowSurrogate())
        return QChar::surrogateToUcs4(text[at], text[at + 1]);
    return text[at].unicode();
}

// Where the run of filler characters that ends `text` begins, after any other characters at its end.
qsizetype lastRunStart(QStringView text) {
    qsizetype at = text.size();
    while (at > 0) {
        qsizetype before = at;
        if (bindsToFiller(scalarBefore(text, before))) break;
        at = before;
    }
    while (at > 0) {
        qsizetype before = at;
        if (!bindsToFiller(scalarBefore(text, before))) break;
        at = before;
    }
    return at;
}

// Removes fillers from the front of a text to its end in one pass. The text is the finished part
// `out` followed by the rest still to search; a removal joins the two sides as `joined` does, and
// the next search starts where the join could have made a new filler, never at the beginning again.
class FillerSplice {
public:
    FillerSplice(const QString& text, const LanguageRules& rules) : m_rest(text), m_rules(rules) {}

    [[nodiscard]] QString result() const { return QString(m_out).append(rest()); }

    // The first filler of the whole text, in its offsets. The search looks at a piece of the rest
    // that grows until the match no longer depends on what lies beyond it.
    [[nodiscard]] std::optional<RegexMatch> next(const Regex& fillers) const {
        // Two units before the start, so the look-behind sees a whole character.
        const qsizetype base = std::max<qsizetype>(0, m_searchFrom - 2);
        const QStringView head = QStringView(m_out).mid(base);
        const QStringView rest = this->rest();
        for (qsizetype take = 256;; take *= 2) {
            const bool whole = take >= rest.size();
            QString piece;
            piece.reserve(head.size() + std::min(take, rest.size()));
            piece.append(head).append(rest.left(take));
            bool hitEnd = false;
            auto match = fillers.firstMatch(piece, m_searchFrom - base, hitEnd);
            if (!whole && hitEnd) continue;
            if (!match) return std::nullopt;
            match->start += base;
            match->end += base;
            match->groups.clear();
            return match;
        }
    }

    void remove(const RegexMatch& match) {
        const qsizetype outSize = m_out.size();
        if (match.start >= outSize) {
            m_out.append(rest().left(match.start - outSize));
            m_restPos += match.end - outSize;
        } else if (match.end >= outSize) {
            m_out.truncate(match.start);
            m_restPos += match.end - outSize;
        } else {
            m_rest = m_out.mid(match.end).append(rest());
            m_restPos = 0;
            m_out.truncate(match.start);
        }
        join();
    }

private:
    [[nodiscard]] QStringView rest() const { return QStringView(m_rest).mid(m_restPos); }

    void skipSpacesAndTabs() {
        while (m_restPos < m_rest.size() && isSpaceOrTab(m_rest[m_restPos])) ++m_restPos;
    }

    // Writes `with` in place of the rest's first `length` units.
    void replaceRestHead(qsizetype length, const QString& with) {
        const qsizetype grows = with.size() - length;
        if (grows > m_restPos) {
            m_rest = QString(with).append(rest().mid(length));
            m_restPos = 0;
            return;
        }
        m_restPos -= grows;
        std::copy(with.begin(), with.end(), m_rest.begin() + m_restPos);
    }

    void capitalizeRest() {
        const QStringView rest = this->rest();
        if (rest.isEmpty()) return;
        const QStringView first = firstGrapheme(rest);
        if (!isLowercase(first)) return;
        for (qsizetype at = first.size(); at < rest.size();) {
            const QStringView character = firstGrapheme(rest.mid(at));
            if (!isLetter(character)) break;
            if (isUppercase(character)) return;
            at += character.size();
        }
        replaceRestHead(first.size(), toUpper(first, m_rules.locale()));
    }

    // `joined` of the finished part and the rest, changing only the ends that meet.
    void join() {
        const auto& sentenceEnds = m_rules.sentenceEnds();
        const auto& pauses = LanguageRules::pauses();
        qsizetype end = m_out.size();
        while (end > 0 && isSpaceOrTab(m_out[end - 1])) --end;
        m_out.truncate(end);
        skipSpacesAndTabs();

        const QString lastLeft = lastGrapheme(m_out).toString();
        const bool leftEndsSentence =
            m_out.isEmpty() || sentenceEnds.contains(lastLeft) || isLineBreak(QStringView(lastLeft));

        qsizetype marksEnd = 0;
        QString firstSentenceEnd;
        for (;;) {
            const QString character = firstGrapheme(rest().mid(marksEnd)).toString();
            if (character.isEmpty()) break;
            const bool isEnd = sentenceEnds.contains(character);
            if (!isEnd && !pauses.contains(character)) break;
            if (isEnd && firstSentenceEnd.isEmpty()) firstSentenceEnd = character;
            marksEnd += character.size();
        }
        if (marksEnd > 0) {
            const bool leftEndsWithPause = pauses.contains(lastLeft);
            if (leftEndsWithPause && !firstSentenceEnd.isEmpty()) {
                m_out.chop(lastLeft.size());
                m_out.append(firstSentenceEnd);
                m_restPos += marksEnd;
                skipSpacesAndTabs();
            } else if (leftEndsSentence || leftEndsWithPause) {
                m_restPos += marksEnd;
                skipSpacesAndTabs();
            }
        }
        if (m_out.isEmpty()) {
            for (;;) {
                const QStringView character = firstGrapheme(rest());
                if (character.isEmpty() || !isLineBreak(character)) break;
                m_restPos += character.size();
            }
        }
        const QString lastAfterMarks = lastGrapheme(m_out).toString();
        if (leftEndsSentence || sentenceEnds.contains(lastAfterMarks)) capitalizeRest();

        if (rest().isEmpty()) {
            while (!m_out.isEmpty() && isLineBreak(lastGrapheme(m_out))) m_out.chop(lastGrapheme(m_out).size());
            m_searchFrom = lastRunStart(m_out);
            return;
        }
        if (m_out.isEmpty()) {
            m_searchFrom = 0;
            return;
        }
        const QString first = firstGrapheme(rest()).toString();
        const bool tight = isLineBreak(QStringView(lastAfterMarks)) || isLineBreak(QStringView(first)) ||
                           pauses.contains(first) || sentenceEnds.contains(first) ||
                           joinsWithoutSpaces(lastAfterMarks) || joinsWithoutSpaces(first);
        if (!tight) m_out.append(u' ');
        // The text before the join held no filler. Only a word of the left side that now runs on
        // into the right one can start a new one; anywhere else the next filler lies in the rest.
        qsizetype last = m_out.size();
        const bool runsOn =
            tight && !m_out.isEmpty() && bindsToFiller(scalarBefore(m_out, last)) && bindsToFiller(scalarAt(rest(), 0));
        m_searchFrom = runsOn ? lastRunStart(m_out) : m_out.size();
    }

    QString m_out;
    QString m_rest;
    qsizetype m_restPos = 0;
    qsizetype m_searchFrom = 0;
    const LanguageRules& m_rules;
};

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

QString removingFillers(const QString& text, const LanguageRules& rules, std::stop_token stop) {
    const Regex* fillers = rules.fillers();
    if (!fillers) return text;
    FillerSplice splice(text, rules);
    // Every round removes at least one character of filler; the bound only guards the loop.
    for (qsizetype round = 0; round <= text.size(); ++round) {
        if (stop.stop_requested()) return text;
        const auto match = splice.next(*fillers);
        if (!match || match->end <= match->start) break;
        splice.remove(*match);
    }
    return splice.result();
}

QString joined(const QString& leftPart, const QString& rightPart, const LanguageRules& rules) {
    QString left = withoutTrailingSpacesAndTabs(leftPart);
    QString right = withoutLeadingSpacesAndTabs(rightPart);
    const auto& sentenceEnds = rules.sentenceEnds();
    const auto& pauses = LanguageRules::pauses();

    const QString lastLeft = lastGrapheme(left).toString();
    const bool leftEndsSentence =
        left.isEmpty() || sentenceEnds.contains(lastLeft) || isLineBreak(QStringView(lastLeft));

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
