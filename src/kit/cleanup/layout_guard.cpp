#include "kit/cleanup/layout_guard.h"

#include "kit/common/unicode_text.h"

#include <unicode/uregex.h>

namespace quillora::LayoutGuard {

namespace {

using namespace UnicodeText;

const QString& leading() {
    static const QString marks = QStringLiteral("\"'\u201C\u2018([");
    return marks;
}

const QString& trailing() {
    static const QString marks = QStringLiteral(".,;:!?\"'\u201D\u2019)]\u2026");
    return marks;
}

bool isOneOf(const QString& character, const QString& set) {
    return character.size() == 1 && set.contains(character[0]);
}

// Pieces of a line split at white space, empty pieces dropped.
QStringList pieces(const QString& line) {
    QStringList result;
    QString current;
    for (const QString& character : graphemes(line)) {
        if (isWhiteSpace(QStringView(character))) {
            if (!current.isEmpty()) result << current;
            current.clear();
        } else {
            current += character;
        }
    }
    if (!current.isEmpty()) result << current;
    return result;
}

bool isBlank(QStringView character) { return isWhiteSpace(character) && !isLineBreak(character); }

QString withoutSpacesAndTabs(const QString& line) {
    const QStringList characters = graphemes(line);
    qsizetype from = 0;
    qsizetype to = characters.size();
    while (from < to && isBlank(characters[from])) ++from;
    while (to > from && isBlank(characters[to - 1])) --to;
    return characters.mid(from, to - from).join(QString());
}

QString dropEnd(const QString& trail) {
    if (trail.endsWith(u',') || trail.endsWith(u'.')) return trail.chopped(1);
    return trail;
}

QString lowered(const QString& text) { return toLower(text, QString()); }

bool coresMatch(const Chunk& cleaned, const Chunk& laidOut) {
    if (cleaned.core == laidOut.core) return true;
    if (!laidOut.starts || cleaned.core.isEmpty() || laidOut.core.isEmpty()) return false;
    const QStringView a = firstGrapheme(cleaned.core);
    const QStringView b = firstGrapheme(laidOut.core);
    return QStringView(cleaned.core).mid(a.size()) == QStringView(laidOut.core).mid(b.size()) &&
           lowered(a.toString()) == lowered(b.toString());
}

const Regex& itemLine() {
    static const Regex pattern(QStringLiteral("^\\s*(?:[-*\u2022\u2013]|\\d{1,2}[.)])\\s+\\S.*"));
    return pattern;
}

}  // namespace

bool isMarker(const QString& word) {
    static const Regex numbered(QStringLiteral("\\d{1,2}[.)]"));
    return word == u"-" || word == u"*" || word == u"\u2022" || word == u"\u2013" || numbered.matchesWhole(word);
}

QList<Chunk> chunks(const QString& text) {
    QList<Chunk> result;
    for (const QString& line : text.split(u'\n')) {
        QStringList words = pieces(line);
        bool item = false;
        if (words.size() >= 2 && isMarker(words.front())) {
            words.removeFirst();
            item = true;
        }
        for (qsizetype w = 0; w < words.size(); ++w) {
            const QStringList characters = graphemes(words[w]);
            qsizetype leadEnd = 0;
            while (leadEnd < characters.size() && isOneOf(characters[leadEnd], leading())) ++leadEnd;
            qsizetype trailStart = characters.size();
            while (trailStart > leadEnd && isOneOf(characters[trailStart - 1], trailing())) --trailStart;
            Chunk chunk;
            chunk.lead = characters.mid(0, leadEnd).join(QString());
            chunk.core = characters.mid(leadEnd, trailStart - leadEnd).join(QString());
            chunk.trail = characters.mid(trailStart).join(QString());
            chunk.starts = w == 0;
            chunk.ends = w == words.size() - 1;
            chunk.item = item && w == 0;
            result << chunk;
        }
    }
    return result;
}

std::optional<LayoutChange> words(const QString& cleaned, const QString& laidOut) {
    if (trimmed(laidOut).isEmpty()) return LayoutChange::of(LayoutChange::Kind::empty);
    const QList<Chunk> c = chunks(cleaned);
    const QList<Chunk> l = chunks(laidOut);
    qsizetype i = 0;
    qsizetype j = 0;
    while (i < c.size()) {
        if (j >= l.size()) return LayoutChange::wordsLeftOut(c[i].core);
        if (coresMatch(c[i], l[j]) && c[i].lead == l[j].lead) {
            if (c[i].trail == l[j].trail || (l[j].ends && dropEnd(c[i].trail) == dropEnd(l[j].trail))) {
                ++i;
                ++j;
                continue;
            }
            return LayoutChange::punctuationChanged(c[i].core);
        }
        const QString connector = lowered(c[i].core);
        if ((connector == u"and" || connector == u"or") && l[j].item) {
            ++i;
            continue;
        }
        return LayoutChange::wordChanged(c[i].core, l[j].core);
    }
    if (j < l.size()) return LayoutChange::wordsAdded(l[j].core);
    return std::nullopt;
}

std::optional<LayoutChange> shape(LayoutKind kind, const QString& cleaned, const QString& laidOut) {
    QStringList lines;
    QList<qsizetype> nonEmpty;
    for (const QString& piece : laidOut.split(u'\n')) {
        lines << withoutSpacesAndTabs(piece);
        if (!lines.back().isEmpty()) nonEmpty << lines.size() - 1;
    }
    qsizetype cleanedLines = 0;
    for (const QString& piece : cleaned.split(u'\n'))
        if (!withoutSpacesAndTabs(piece).isEmpty()) ++cleanedLines;
    if (nonEmpty.size() <= 1 && cleanedLines < 2) return std::nullopt;
    return kind == LayoutKind::note ? noteShape(lines, nonEmpty) : emailShape(lines, nonEmpty);
}

std::optional<LayoutChange> noteShape(const QStringList& lines, const QList<qsizetype>& nonEmpty) {
    QList<bool> item;
    qsizetype items = 0;
    for (const qsizetype n : nonEmpty) {
        item << itemLine().matchesWhole(lines[n]);
        if (item.back()) ++items;
    }
    if (items < 2) return LayoutChange::of(LayoutChange::Kind::noteWithoutList);
    for (qsizetype k = 0; k + 1 < nonEmpty.size(); ++k) {
        const bool heading = lines[nonEmpty[k + 1]].endsWith(u':') && k + 2 < nonEmpty.size() && item[k + 2];
        if (!(item[k] || item[k + 1] || heading)) return LayoutChange::of(LayoutChange::Kind::noteBreakAwayFromList);
    }
    return std::nullopt;
}

std::optional<LayoutChange> emailShape(const QStringList& lines, const QList<qsizetype>& nonEmpty) {
    static const Regex greetingPattern(
        QStringLiteral("^(?:hi|hello|hey|dear|good (?:morning|afternoon|evening)|greetings|morning)\\b"),
        UREGEX_CASE_INSENSITIVE);
    static const Regex signOffPattern(
        QStringLiteral("^(?:thanks|thank you|many thanks|best|best regards|kind regards|warm regards|regards|cheers|"
                       "sincerely|yours sincerely|yours truly|yours|warmly|all the best|talk soon|see you(?: there| "
                       "soon)?|take care|love)\\s*[,!.]?$"),
        UREGEX_CASE_INSENSITIVE);
    const qsizetype n = nonEmpty.size();
    if (n == 0) return std::nullopt;
    const auto line = [&](qsizetype k) -> const QString& { return lines[nonEmpty[k]]; };

    const QString& first = line(0);
    const qsizetype firstWords = pieces(first).size();
    const bool greeting =
        (greetingPattern.firstMatch(first) && firstWords <= 6) || (firstWords <= 3 && first.endsWith(u','));

    std::optional<qsizetype> signOff;
    for (qsizetype k = n - 1; k >= 0 && k >= n - 3; --k) {
        if (!signOffPattern.matchesWhole(line(k))) continue;
        // A "name" of more than three words is a sentence, so this is no sign-off.
        if (!(k == n - 2 && pieces(line(n - 1)).size() > 3)) signOff = k;
        break;
    }

    for (qsizetype k = 0; k + 1 < n; ++k) {
        if (k == 0 && greeting) continue;
        if (signOff && k + 1 >= *signOff) continue;
        const bool blankBetween = nonEmpty[k + 1] - nonEmpty[k] > 1;
        const QString& text = line(k);
        const bool sentenceEnd = text.endsWith(u'.') || text.endsWith(u'?') || text.endsWith(u'!');
        if (!blankBetween || !sentenceEnd) return LayoutChange::of(LayoutChange::Kind::emailBreakInsideParagraph);
    }
    return std::nullopt;
}

}  // namespace quillora::LayoutGuard
