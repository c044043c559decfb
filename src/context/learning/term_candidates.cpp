/*
 * Turns an edit of pasted text into candidate terms, or into reasons for having none. `read`
 * splits both texts into trimmed words with lower-cased keys through `words`, aligns the two key
 * lists in `changes` by their longest common subsequence, and then judges each stretch that
 * differs. Checks on the whole edit come first and end the reading early; the checks on one change
 * follow in a fixed order, and the first that fails names the reason. Comparison runs on the keys,
 * while the reported phrases use the words' own spelling.
 */
#include "context/learning/term_candidates.h"

#include "kit/common/unicode_text.h"

#include <QSet>

#include <unicode/uchar.h>

namespace quillora {

namespace {

// The most words either side of one change may hold.
constexpr int longestSide = 3;
constexpr int mostChanges = 3;

// Indexed by the enumerator's number, so the order must follow the declaration of TermSkipReason;
// both conversions below rely on it.
const std::array<const char*, 7> reasonNames = {"onlyPunctuation", "rewrite",      "addedOrRemoved", "tooLong",
                                                "tooShort",        "mixedScripts", "ordinaryWords"};

// Symbols go as well as punctuation, so "C++" and "C#" both become "C".
bool isTrimmed(char32_t c) { return (UnicodeText::categoryMask(c) & (U_GC_P_MASK | U_GC_S_MASK)) != 0; }

qsizetype scalarLength(char32_t c) { return c > 0xFFFF ? 2 : 1; }

// A surrogate without its partner comes back as its own value, which counts as one unit in
// `scalarLength`, so a scan over broken text still advances. `i` must be inside the text.
char32_t scalarAt(QStringView text, qsizetype i) {
    if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
        return QChar::surrogateToUcs4(text[i], text[i + 1]);
    return text[i].unicode();
}

// The mirror of `scalarAt` for walking backwards; `end` must be at least 1.
char32_t scalarBefore(QStringView text, qsizetype end) {
    if (text[end - 1].isLowSurrogate() && end >= 2 && text[end - 2].isHighSurrogate())
        return QChar::surrogateToUcs4(text[end - 2], text[end - 1]);
    return text[end - 1].unicode();
}

// Outer punctuation and symbols off both ends, then one possessive ending.
QString trimmedWord(QStringView piece) {
    qsizetype start = 0;
    qsizetype end = piece.size();
    while (start < end) {
        const char32_t c = scalarAt(piece, start);
        if (!isTrimmed(c)) break;
        start += scalarLength(c);
    }
    while (end > start) {
        const char32_t c = scalarBefore(piece, end);
        if (!isTrimmed(c)) break;
        end -= scalarLength(c);
    }
    QString word = piece.mid(start, end - start).toString();
    // Tested only after the trimming, so "Anna's," loses its comma first and then ends in the
    // possessive that is cut here.
    if (word.endsWith(QStringLiteral("'s"))) word.chop(2);
    if (word.endsWith(QStringLiteral("\u2019s"))) word.chop(2);
    return word;
}

// Puts single spaces between trimmed words, so "Acme, Inc." reads "Acme Inc". An empty range gives
// an empty string.
QString joinedTexts(const std::vector<TermCandidates::Word>& words, std::pair<int, int> range) {
    QStringList texts;
    for (int i = range.first; i < range.second; ++i) texts.append(words[std::size_t(i)].text);
    return texts.join(u' ');
}

QString lowered(const QString& text) { return UnicodeText::toLower(text, QString()); }

// Takes any Unicode numeric type, so a fraction such as ½ counts like a digit.
bool isNumeric(QStringView character) {
    const char32_t first = UnicodeText::firstScalar(character);
    return u_getIntPropertyValue(UChar32(first), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

// A word is telling when it holds a digit, an upper-case letter after its first character, or is
// no dictionary word.
bool isTelling(const TermCandidates::Word& word, const TermCandidates::IsWord& isWord) {
    // Split by grapheme, so that index 0 covers the whole first character including its combining
    // marks.
    const QStringList characters = UnicodeText::graphemes(word.text);
    for (qsizetype i = 0; i < characters.size(); ++i) {
        if (isNumeric(characters[i])) return true;
        // A capital at the start may only open a sentence or a name, so it proves nothing:
        // "iPhone" is telling by its P, "Berlin" only if the dictionary lacks it.
        if (i > 0 && UnicodeText::isUppercase(characters[i])) return true;
    }
    return !isWord(lowered(word.text));
}

}  // namespace

QString rawValue(TermSkipReason reason) { return QString::fromLatin1(reasonNames[std::size_t(reason)]); }

std::optional<TermSkipReason> termSkipReasonFrom(const QString& raw) {
    for (std::size_t i = 0; i < reasonNames.size(); ++i)
        if (raw == QLatin1String(reasonNames[i])) return TermSkipReason(i);
    return std::nullopt;
}

size_t qHash(const TermCandidate& candidate, size_t seed) { return qHashMulti(seed, candidate.text, candidate.heard); }

size_t qHash(const TermSkipped& skipped, size_t seed) { return qHashMulti(seed, skipped.text, int(skipped.reason)); }

namespace TermCandidates {

// Scans for runs between white space; `start` is the open run's first index, or -1 when none is
// open.
std::vector<Word> words(const QString& text) {
    std::vector<Word> result;
    const QStringView view(text);
    qsizetype start = -1;
    qsizetype i = 0;
    const auto close = [&](qsizetype end) {
        if (start < 0) return;
        QString word = trimmedWord(view.mid(start, end - start));
        start = -1;
        // A piece of punctuation alone, such as a free-standing dash, yields no word. Adding or
        // removing one therefore leaves the keys unchanged.
        if (word.isEmpty()) return;
        QString key = lowered(word);
        result.push_back({std::move(word), std::move(key)});
    };
    while (i < view.size()) {
        const char32_t c = scalarAt(view, i);
        if (UnicodeText::isWhiteSpace(c)) {
            close(i);
        } else if (start < 0) {
            start = i;
        }
        i += scalarLength(c);
    }
    // The last word has no white space behind it to close it.
    close(view.size());
    return result;
}

QStringList keys(const QString& text) {
    QStringList result;
    for (auto& word : words(text)) result.append(std::move(word.key));
    return result;
}

bool sameKey(const QString& a, const QString& b) { return a == b || UnicodeText::nfc(a) == UnicodeText::nfc(b); }

// Normalising up front lets plain string equality below agree with `sameKey`. For a b c against a
// x c the result is the single change {1, 2} to {1, 2}.
std::vector<Change> changes(const QStringList& pastedKeys, const QStringList& correctedKeys) {
    QStringList pasted;
    QStringList corrected;
    for (const auto& key : pastedKeys) pasted.append(UnicodeText::nfc(key));
    for (const auto& key : correctedKeys) corrected.append(UnicodeText::nfc(key));
    const int n = int(pasted.size());
    const int m = int(corrected.size());

    // L(j, i): the longest common subsequence of pasted[j…] and corrected[i…].
    std::vector<int> table(std::size_t(n + 1) * std::size_t(m + 1), 0);
    const auto L = [&](int j, int i) -> int& { return table[std::size_t(j) * std::size_t(m + 1) + std::size_t(i)]; };
    // Filled from the ends backwards, because each cell needs its right, lower and diagonal
    // neighbours. Row n and column m stay 0: nothing is common with an empty rest.
    for (int j = n - 1; j >= 0; --j)
        for (int i = m - 1; i >= 0; --i)
            L(j, i) = pasted[j] == corrected[i] ? L(j + 1, i + 1) + 1 : std::max(L(j + 1, i), L(j, i + 1));

    std::vector<Change> result;
    int j = 0;
    int i = 0;
    int fromJ = 0;
    int fromI = 0;
    // Reports the stretch since the last match, unless both sides are empty. Removed and inserted
    // words between two matches thus form one change.
    const auto emit = [&] {
        if (fromJ != j || fromI != i) result.push_back({{fromJ, j}, {fromI, i}});
    };
    while (true) {
        // With the pasted words used up, the remaining corrected ones join the trailing change.
        if (j == n) {
            if (i < m) {
                ++i;
                continue;
            }
            break;
        }
        // Equal words close the open change, and the next one can start only behind them.
        if (i < m && pasted[j] == corrected[i]) {
            emit();
            ++j;
            ++i;
            fromJ = j;
            fromI = i;
        } else if (i == m) {
            ++j;
        } else if (L(j + 1, i) >= L(j, i + 1)) {
            // Skips the side whose loss keeps the longer common rest; a tie skips the pasted word.
            ++j;
        } else {
            ++i;
        }
    }
    emit();
    return result;
}

// Armenian is group 1, Cyrillic group 2 and every other letter group 0, so Latin beside Greek is
// not a mix. Digits and hyphens belong to no group.
bool mixesScripts(const QString& word) {
    int seen = -1;
    for (const char32_t c : UnicodeText::scalars(word)) {
        if (!u_hasBinaryProperty(UChar32(c), UCHAR_ALPHABETIC)) continue;
        const int group = c >= 0x0530 && c <= 0x058F ? 1 : c >= 0x0400 && c <= 0x052F ? 2 : 0;
        if (seen >= 0 && seen != group) return true;
        seen = group;
    }
    return false;
}

TermReading read(const QString& pasted, const QString& corrected, const IsWord& isWord) {
    const auto pastedWords = words(pasted);
    const auto correctedWords = words(corrected);
    QStringList pastedKeys;
    QStringList correctedKeys;
    for (const auto& word : pastedWords) pastedKeys.append(word.key);
    for (const auto& word : correctedWords) correctedKeys.append(word.key);
    const auto found = changes(pastedKeys, correctedKeys);

    TermReading reading;
    // Keys ignore letter case too, so turning "iphone" into "iPhone" also ends here.
    if (found.empty()) {
        reading.skipped.append({QString(), TermSkipReason::onlyPunctuation});
        return reading;
    }
    const auto rewrite = [&] {
        reading.skipped.append({QString(), TermSkipReason::rewrite});
        return reading;
    };
    if (found.size() > std::size_t(mostChanges)) return rewrite();
    // An edit may change at most the larger of 3 words and a third of the pasted words.
    int changed = 0;
    // Each change counts by its longer side: three words replaced by one count as 3.
    for (const auto& change : found)
        changed +=
            std::max(change.pasted.second - change.pasted.first, change.corrected.second - change.corrected.first);
    // Four changed words pass among 12 pasted ones (12 > 12 fails) but not among 11. Up to three
    // pass at any length.
    if (changed >= 4 && 3 * changed > int(pastedWords.size())) return rewrite();

    QSet<QString> taken;
    for (const auto& change : found) {
        const int pastedCount = change.pasted.second - change.pasted.first;
        const int correctedCount = change.corrected.second - change.corrected.first;
        const QString phrase = joinedTexts(correctedWords, change.corrected);
        // A pure removal is recorded with an empty phrase, as its corrected range holds no words.
        if (pastedCount == 0 || correctedCount == 0) {
            reading.skipped.append({phrase, TermSkipReason::addedOrRemoved});
            continue;
        }
        if (pastedCount > longestSide || correctedCount > longestSide) {
            reading.skipped.append({phrase, TermSkipReason::tooLong});
            continue;
        }
        bool mixed = false;
        bool telling = false;
        // Each word is tested by itself, so a Latin word next to a Cyrillic one is no mix.
        for (int k = change.corrected.first; k < change.corrected.second && !mixed; ++k)
            mixed = mixesScripts(correctedWords[std::size_t(k)].text);
        if (mixed) {
            reading.skipped.append({phrase, TermSkipReason::mixedScripts});
            continue;
        }
        // One telling word is enough to carry the ordinary words around it.
        for (int k = change.corrected.first; k < change.corrected.second && !telling; ++k)
            telling = isTelling(correctedWords[std::size_t(k)], isWord);
        if (!telling) {
            reading.skipped.append({phrase, TermSkipReason::ordinaryWords});
            continue;
        }
        // Reached only by telling phrases: a lone "7" is too short, while a lone dictionary word
        // was already skipped as ordinary.
        if (UnicodeText::graphemes(phrase).size() < 2) {
            reading.skipped.append({phrase, TermSkipReason::tooShort});
            continue;
        }
        const QString lowerPhrase = UnicodeText::nfc(lowered(phrase));
        // A repeat that differs only in case is dropped without a record, so the first one's
        // `heard` text stands.
        if (taken.contains(lowerPhrase)) continue;
        taken.insert(lowerPhrase);
        reading.candidates.append({phrase, joinedTexts(pastedWords, change.pasted)});
    }
    return reading;
}

QList<TermCandidate> candidates(const QString& pasted, const QString& corrected, const IsWord& isWord) {
    return read(pasted, corrected, isWord).candidates;
}

}  // namespace TermCandidates

}  // namespace quillora
