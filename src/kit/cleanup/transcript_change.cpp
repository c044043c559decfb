#include "kit/cleanup/transcript_change.h"

#include <QHash>

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf16.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace quillora {

namespace {

struct Word {
    QString text;
    QString key;
};

char32_t codePointAt(const QString& text, qsizetype index) {
    const char32_t high = text[index].unicode();
    if (QChar::isHighSurrogate(high) && index + 1 < text.size() && text[index + 1].isLowSurrogate())
        return QChar::surrogateToUcs4(char16_t(high), text[index + 1].unicode());
    return high;
}

bool isPunctuationOrSymbol(char32_t c) { return (U_GET_GC_MASK(UChar32(c)) & (U_GC_P_MASK | U_GC_S_MASK)) != 0; }

QString keyOf(const QString& token) {
    qsizetype start = 0;
    qsizetype end = token.size();
    while (start < end) {
        const char32_t c = codePointAt(token, start);
        if (!isPunctuationOrSymbol(c)) break;
        start += QChar::requiresSurrogates(c) ? 2 : 1;
    }
    while (end > start) {
        qsizetype last = end - 1;
        if (token[last].isLowSurrogate() && last > start && token[last - 1].isHighSurrogate()) --last;
        if (!isPunctuationOrSymbol(codePointAt(token, last))) break;
        end = last;
    }
    if (start == end) return token;
    return token.sliced(start, end - start).toLower();
}

// Tokens are runs of user-perceived characters that are not white space; a lone line feed is a
// word of its own, while a CR LF pair is one character and only white space.
std::vector<Word> words(const QString& text) {
    std::vector<Word> result;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) return result;
    const icu::UnicodeString unicode(false, reinterpret_cast<const char16_t*>(text.utf16()), int32_t(text.size()));
    it->setText(unicode);

    qsizetype tokenStart = -1;
    const auto endToken = [&](qsizetype at) {
        if (tokenStart < 0) return;
        QString token = text.sliced(tokenStart, at - tokenStart);
        QString key = keyOf(token);
        result.push_back({std::move(token), std::move(key)});
        tokenStart = -1;
    };
    for (int32_t start = it->first(), end = it->next(); end != icu::BreakIterator::DONE;
         start = end, end = it->next()) {
        if (end - start == 1 && text[start] == u'\n') {
            endToken(start);
            result.push_back({QStringLiteral("\n"), QStringLiteral("\n")});
        } else if (u_isUWhiteSpace(UChar32(codePointAt(text, start)))) {
            endToken(start);
        } else if (tokenStart < 0) {
            tokenStart = start;
        }
    }
    endToken(text.size());
    return result;
}

struct Script {
    std::vector<bool> removed;
    std::vector<bool> inserted;
};

// Myers' greedy O(ND) search for a shortest edit script. Walking the path back needs each round's
// furthest points; keeping them all costs O(D²) memory, so only every `block`-th round is kept and
// the rounds between two kept ones are run again while walking back. Texts that differ almost
// everywhere make O(ND) quadratic, so the search gives up past `budget` steps.
class EditSearch {
public:
    EditSearch(const std::vector<int>& a, const std::vector<int>& b, std::int64_t budget)
        : m_budget(budget),
          m_a(a),
          m_b(b),
          m_n(int(a.size())),
          m_m(int(b.size())),
          m_offset(m_n + m_m + 1),
          m_v(size_t(2 * (m_n + m_m) + 3), 0) {}

    std::optional<Script> run() {
        Script script{std::vector<bool>(m_a.size()), std::vector<bool>(m_b.size())};
        if (m_n + m_m == 0) return script;
        std::vector<std::vector<int>> kept;
        int found = -1;
        for (int d = 0; found < 0; ++d) {
            if (round(d)) found = d;
            if (m_steps > m_budget) return std::nullopt;
            if (d % block == 0) kept.push_back(snapshot(d));
        }

        int x = m_n;
        int y = m_m;
        for (int first = (found / block) * block; found > 0; first -= block) {
            // Rounds first..found, each as v[-d..d].
            std::vector<std::vector<int>> rounds{kept[size_t(first / block)]};
            restore(first, rounds.front());
            for (int d = first + 1; d <= found; ++d) {
                round(d);
                rounds.push_back(snapshot(d));
            }
            for (int d = found; d > first && d > 0; --d) {
                const auto& previous = rounds[size_t(d - 1 - first)];
                const auto at = [&](int k) { return previous[size_t(k + d - 1)]; };
                const int k = x - y;
                const bool down = k == -d || (k != d && at(k - 1) < at(k + 1));
                const int previousK = down ? k + 1 : k - 1;
                const int previousX = at(previousK);
                const int previousY = previousX - previousK;
                if (down) {
                    script.inserted[size_t(previousY)] = true;
                } else {
                    script.removed[size_t(previousX)] = true;
                }
                x = previousX;
                y = previousY;
            }
            found = first;
        }
        return script;
    }

private:
    static constexpr int block = 256;

    int& v(int k) { return m_v[size_t(m_offset + k)]; }

    // One round of edit distance d; true when it reaches the end of both lists.
    bool round(int d) {
        for (int k = -d; k <= d; k += 2) {
            int x = (k == -d || (k != d && v(k - 1) < v(k + 1))) ? v(k + 1) : v(k - 1) + 1;
            int y = x - k;
            const int from = x;
            while (x < m_n && y < m_m && m_a[size_t(x)] == m_b[size_t(y)]) ++x, ++y;
            m_steps += 1 + (x - from);
            v(k) = x;
            if (x >= m_n && y >= m_m) return true;
        }
        return false;
    }

    std::vector<int> snapshot(int d) const { return {m_v.begin() + (m_offset - d), m_v.begin() + (m_offset + d + 1)}; }
    void restore(int d, const std::vector<int>& values) {
        std::copy(values.begin(), values.end(), m_v.begin() + (m_offset - d));
    }

    const std::int64_t m_budget;
    std::int64_t m_steps = 0;
    const std::vector<int>& m_a;
    const std::vector<int>& m_b;
    const int m_n;
    const int m_m;
    const int m_offset;
    std::vector<int> m_v;
};

// About a tenth of a second of searching; past it the differing middle reads as removed and added whole.
constexpr std::int64_t searchBudget = 30'000'000;

bool joins(const TranscriptChange& run, const TranscriptChange& change) {
    return run.kind == change.kind && !change.text.startsWith(u'\n') && !run.text.endsWith(u'\n');
}

}  // namespace

QList<TranscriptChange> TranscriptChange::between(const QString& original, const QString& cleaned) {
    const auto before = words(original);
    const auto after = words(cleaned);

    // Keys become numbers so the search compares integers.
    QHash<QString, int> ids;
    const auto idsOf = [&](const std::vector<Word>& list) {
        std::vector<int> result;
        result.reserve(list.size());
        for (const auto& word : list) {
            auto it = ids.constFind(word.key);
            if (it == ids.constEnd()) it = ids.insert(word.key, int(ids.size()));
            result.push_back(*it);
        }
        return result;
    };
    const auto beforeIds = idsOf(before);
    const auto afterIds = idsOf(after);

    // Only what lies between the common start and end is searched.
    std::size_t head = 0;
    while (head < beforeIds.size() && head < afterIds.size() && beforeIds[head] == afterIds[head]) ++head;
    std::size_t tail = 0;
    while (tail < beforeIds.size() - head && tail < afterIds.size() - head &&
           beforeIds[beforeIds.size() - 1 - tail] == afterIds[afterIds.size() - 1 - tail])
        ++tail;
    const std::vector<int> middleBefore(beforeIds.begin() + std::ptrdiff_t(head),
                                        beforeIds.end() - std::ptrdiff_t(tail));
    const std::vector<int> middleAfter(afterIds.begin() + std::ptrdiff_t(head), afterIds.end() - std::ptrdiff_t(tail));
    Script script{std::vector<bool>(before.size()), std::vector<bool>(after.size())};
    const auto middle = EditSearch(middleBefore, middleAfter, searchBudget).run();
    for (std::size_t i = 0; i < middleBefore.size(); ++i) script.removed[head + i] = !middle || middle->removed[i];
    for (std::size_t j = 0; j < middleAfter.size(); ++j) script.inserted[head + j] = !middle || middle->inserted[j];

    QList<TranscriptChange> runs;
    const auto push = [&](Kind kind, const QString& text) {
        TranscriptChange change{kind, text};
        if (!runs.isEmpty() && joins(runs.last(), change)) {
            runs.last().text += u' ';
            runs.last().text += text;
        } else {
            runs.append(std::move(change));
        }
    };
    size_t i = 0;
    size_t j = 0;
    for (;;) {
        while (i < before.size() && script.removed[i]) push(Kind::removed, before[i++].text);
        if (j >= after.size()) break;
        if (script.inserted[j]) {
            push(Kind::added, after[j].text);
        } else {
            push(Kind::kept, after[j].text);
            ++i;
        }
        ++j;
    }
    return runs;
}

bool TranscriptChange::any(const QList<TranscriptChange>& changes) {
    return std::any_of(changes.begin(), changes.end(),
                       [](const TranscriptChange& change) { return change.kind != Kind::kept; });
}

}  // namespace quillora
