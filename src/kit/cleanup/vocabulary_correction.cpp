#include "kit/cleanup/vocabulary_correction.h"

#include "kit/common/unicode_text.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <optional>

namespace quillora {

namespace {

using namespace UnicodeText;

bool isArmenianScalar(char32_t c) { return c >= 0x0531 && c <= 0x0587; }

bool hasArmenianScalar(const QString& text) {
    for (const char32_t c : scalars(text))
        if (isArmenianScalar(c)) return true;
    return false;
}

bool isArmenianCharacter(QStringView character) {
    for (const char32_t c : scalars(character))
        if (!isArmenianScalar(c)) return false;
    return !character.isEmpty();
}

QString lowered(const QString& text) { return toLower(text, QString()); }

const QList<QString>& endings() {
    static const QList<QString> table{
        QStringLiteral("\u0576\u0565\u0580\u0568"),
        QStringLiteral("\u0565\u0580\u0568"),
        QStringLiteral("\u0576\u0565\u0580"),
        QStringLiteral("\u0565\u0580"),
        QStringLiteral("\u0578\u0582\u0574"),
        QStringLiteral("\u056B\u0581"),
        QStringLiteral("\u0578\u057E"),
        QStringLiteral("\u056B\u0576"),
        QStringLiteral("\u056B"),
        QStringLiteral("\u0568"),
        QStringLiteral("\u0576"),
    };
    return table;
}

// The empty ending first, then the table in order.
const QList<QString>& endingsToTry() {
    static const QList<QString> all = [] {
        QList<QString> list{QString()};
        list += endings();
        return list;
    }();
    return all;
}

const QHash<QString, QString>& armenianClasses() {
    static const QHash<QString, QString> table = [] {
        QHash<QString, QString> classes;
        const QList<std::pair<const char*, const char16_t*>> rows{
            {"P", u"\u0562\u057A\u0583"},
            {"T", u"\u0564\u057F\u0569"},
            {"K", u"\u0563\u056F\u0584"},
            {"F", u"\u057E\u0586\u0587"},
            {"S", u"\u0566\u057D"},
            {"C", u"\u056A\u0577\u0573\u0579\u057B"},
            {"X", u"\u056D\u0572"},
            {"Z", u"\u056E\u0571\u0581"},
            {"M", u"\u0574"},
            {"N", u"\u0576"},
            {"L", u"\u056C"},
            {"R", u"\u057C\u0580"},
        };
        for (const auto& [name, letters] : rows)
            for (const QChar letter : QString::fromUtf16(letters))
                classes.insert(QString(letter), QString::fromLatin1(name));
        return classes;
    }();
    return table;
}

const QHash<QString, QString>& latinDigraphs() {
    static const QHash<QString, QString> table{
        {"sh", "C"}, {"ch", "C"}, {"zh", "C"}, {"th", "T"}, {"ph", "F"}, {"kh", "X"}, {"gh", "X"},
        {"ck", "K"}, {"ts", "Z"}, {"tz", "Z"}, {"dz", "Z"}, {"wr", "R"}, {"kn", "N"},
    };
    return table;
}

const QHash<QString, QStringList>& latinLetters() {
    static const QHash<QString, QStringList> table{
        {"b", {"P"}}, {"p", {"P"}},      {"d", {"T"}}, {"t", {"T"}}, {"g", {"K"}}, {"k", {"K"}},
        {"q", {"K"}}, {"x", {"K", "S"}}, {"f", {"F"}}, {"v", {"F"}}, {"w", {"F"}}, {"s", {"S"}},
        {"z", {"S"}}, {"j", {"C"}},      {"m", {"M"}}, {"n", {"N"}}, {"l", {"L"}}, {"r", {"R"}},
    };
    return table;
}

QStringList collapsed(const QStringList& characters) {
    QStringList result;
    for (const QString& c : characters)
        if (result.isEmpty() || result.back() != c) result << c;
    return result;
}

QStringList letters(const QString& text) {
    QStringList result;
    for (const QString& c : graphemes(lowered(text)))
        if (isLetter(QStringView(c))) result << c;
    return result;
}

int levenshtein(const QStringList& a, const QStringList& b) {
    QList<int> previous(b.size() + 1);
    QList<int> current(b.size() + 1);
    for (qsizetype j = 0; j <= b.size(); ++j) previous[j] = int(j);
    for (qsizetype i = 1; i <= a.size(); ++i) {
        current[0] = int(i);
        for (qsizetype j = 1; j <= b.size(); ++j) {
            const int substitution = previous[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
            current[j] = std::min({previous[j] + 1, current[j - 1] + 1, substitution});
        }
        std::swap(previous, current);
    }
    return previous[b.size()];
}

bool closeEnough(int distance, qsizetype length) {
    if (length <= 3) return distance == 0;
    if (length <= 6) return distance <= 1;
    return distance <= length / 4;
}

struct Word {
    qsizetype start = 0;
    qsizetype end = 0;
    QString text;
};

struct Match {
    qsizetype start = 0;
    qsizetype end = 0;
    QString replacement;
    double distance = 0;
    qsizetype length = 0;
};

QList<Word> armenianWords(const QString& text) {
    QList<Word> words;
    const auto bounds = graphemeBoundaries(text);
    qsizetype start = -1;  // where the current run of Armenian characters began
    for (qsizetype i = 1; i < bounds.size(); ++i) {
        const bool armenian = isArmenianCharacter(QStringView(text).mid(bounds[i - 1], bounds[i] - bounds[i - 1]));
        if (armenian && start < 0) start = bounds[i - 1];
        if (!armenian && start >= 0) {
            words.append({start, bounds[i - 1], text.mid(start, bounds[i - 1] - start)});
            start = -1;
        }
    }
    if (start >= 0) words.append({start, text.size(), text.mid(start)});
    return words;
}

QString replacement(const VocabularyCorrection::Term& term, const QString& ending) {
    if (ending.isEmpty()) return term.text;
    return term.armenian ? term.text + ending : term.text + u'-' + ending;
}

qsizetype characterCount(const QString& text) { return graphemeBoundaries(text).size() - 1; }

std::optional<Match> best(const QList<Word>& window, const QString& text,
                          const QList<VocabularyCorrection::Term>& terms) {
    const qsizetype start = window.front().start;
    const qsizetype end = window.back().end;
    const QString windowText = text.mid(start, end - start);
    const QString& first = window.front().text;
    const QString& last = window.back().text;
    QString joined;
    for (const auto& word : window) joined += word.text;

    // A window that already reads as a term, with any of its endings, is that term written right:
    // offering the term again would only add an ending once more or trade one ending for another.
    QList<bool> offers(terms.size(), true);
    for (qsizetype t = 0; t < terms.size(); ++t) {
        if (!windowText.startsWith(terms[t].text)) continue;
        for (const QString& ending : endingsToTry())
            if (replacement(terms[t], ending) == windowText) offers[t] = false;
    }

    const QStringList firstKey = VocabularyCorrection::armenianKey(first);
    const qsizetype lastLength = characterCount(last);
    QStringList leadingKey;
    for (qsizetype i = 0; i + 1 < window.size(); ++i) leadingKey += VocabularyCorrection::armenianKey(window[i].text);

    std::optional<Match> found;
    for (const QString& ending : endingsToTry()) {
        if (!(characterCount(ending) < lastLength && last.endsWith(ending))) continue;
        if (firstKey.isEmpty()) continue;
        const QString stem = last.chopped(ending.size());
        const QStringList stemKey = VocabularyCorrection::armenianKey(stem);
        if (stemKey.isEmpty()) continue;
        const QStringList sound = leadingKey + stemKey;
        const QStringList letterCandidate = letters(joined.chopped(ending.size()));
        for (qsizetype t = 0; t < terms.size(); ++t) {
            if (!offers[t]) continue;
            const auto& term = terms[t];
            const QStringList& candidate = term.armenian ? letterCandidate : sound;
            if (candidate.size() < 3 || std::abs(candidate.size() - term.key.size()) > 2) continue;
            const int d = levenshtein(candidate, term.key);
            const qsizetype length = std::max(candidate.size(), term.key.size());
            if (!closeEnough(d, length)) continue;
            const QString replaced = replacement(term, ending);
            if (windowText == replaced) continue;
            const double distance = double(d) / double(length);
            if (found && distance > found->distance) continue;
            found = Match{start, end, replaced, distance, characterCount(joined)};
        }
    }
    return found;
}

}  // namespace

QStringList VocabularyCorrection::armenianKey(const QString& text) {
    QStringList key;
    const auto& classes = armenianClasses();
    for (const QString& c : graphemes(lowered(text))) {
        const auto found = classes.constFind(c);
        if (found != classes.cend()) key << *found;
    }
    return collapsed(key);
}

QStringList VocabularyCorrection::latinKey(const QString& text) {
    QStringList kept;
    for (const QString& c : graphemes(lowered(text)))
        if (isLetter(QStringView(c)) || isNumber(QStringView(c))) kept << c;
    QStringList emitted;
    for (qsizetype i = 0; i < kept.size(); ++i) {
        const bool hasNext = i + 1 < kept.size();
        if (hasNext) {
            const auto digraph = latinDigraphs().constFind(kept[i] + kept[i + 1]);
            if (digraph != latinDigraphs().cend()) {
                emitted << *digraph;
                ++i;
                continue;
            }
        }
        if (kept[i] == u"c") {
            const bool soft = hasNext && (kept[i + 1] == u"e" || kept[i + 1] == u"i" || kept[i + 1] == u"y");
            emitted << (soft ? QStringLiteral("S") : QStringLiteral("K"));
            continue;
        }
        emitted += latinLetters().value(kept[i]);
    }
    return collapsed(emitted);
}

VocabularyCorrection::VocabularyCorrection(const QStringList& texts) {
    QSet<QString> seen;
    for (const QString& given : texts) {
        const QString text = trimmed(given);
        if (text.isEmpty()) continue;
        const QString lower = lowered(text);
        if (seen.contains(lower)) continue;
        seen.insert(lower);
        Term term;
        term.text = text;
        term.armenian = hasArmenianScalar(text);
        term.key = term.armenian ? letters(text) : latinKey(text);
        if (term.key.size() >= 3) m_terms.append(std::move(term));
    }
}

QString VocabularyCorrection::corrected(const QString& text) const {
    if (m_terms.isEmpty()) return text;
    const QList<Word> words = armenianWords(text);
    QList<Match> matches;
    for (qsizetype i = 0; i < words.size(); ++i) {
        for (qsizetype n = 1; n <= 3 && i + n <= words.size(); ++n) {
            if (n > 1) {
                const qsizetype gapStart = words[i + n - 2].end;
                const QStringView gap = QStringView(text).mid(gapStart, words[i + n - 1].start - gapStart);
                const bool spaces =
                    !gap.isEmpty() && std::all_of(gap.begin(), gap.end(), [](QChar c) { return c == u' '; });
                if (!spaces) break;
            }
            if (auto match = best(words.mid(i, n), text, m_terms)) matches.append(std::move(*match));
        }
    }
    std::stable_sort(matches.begin(), matches.end(), [](const Match& a, const Match& b) {
        if (a.distance != b.distance) return a.distance < b.distance;
        return a.length > b.length;
    });
    QList<Match> accepted;
    for (const auto& match : matches) {
        const bool overlaps = std::any_of(accepted.begin(), accepted.end(), [&](const Match& other) {
            return match.start < match.end && other.start < other.end && match.start < other.end &&
                   other.start < match.end;
        });
        if (!overlaps) accepted.append(match);
    }
    std::sort(accepted.begin(), accepted.end(), [](const Match& a, const Match& b) { return a.start > b.start; });
    QString result = text;
    for (const auto& match : accepted) result.replace(match.start, match.end - match.start, match.replacement);
    return result;
}

}  // namespace quillora
