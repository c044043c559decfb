#include "context/learning/pasted_edit.h"

#include <QTextBoundaryFinder>

#include <vector>

namespace quillora {

namespace {

// A text as its characters: the start offset of each grapheme cluster, and the text's end.
struct Characters {
    QString text;
    std::vector<qsizetype> starts;

    explicit Characters(QString value) : text(std::move(value)) {
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
        qsizetype previous = 0;
        for (auto at = finder.toNextBoundary(); at > 0; at = finder.toNextBoundary()) {
            starts.push_back(previous);
            previous = at;
        }
        starts.push_back(text.size());  // the end
    }
    [[nodiscard]] int count() const { return int(starts.size()) - 1; }
    [[nodiscard]] QStringView at(int i) const { return QStringView(text).mid(starts[i], starts[i + 1] - starts[i]); }
    [[nodiscard]] bool isSpace(int i) const {
        const auto c = at(i);
        if (c.isEmpty()) return false;
        const char32_t first =
            c.size() > 1 && c[0].isHighSurrogate() ? QChar::surrogateToUcs4(c[0], c[1]) : c[0].unicode();
        return QChar::isSpace(first);
    }
    [[nodiscard]] QString left(int n) const { return text.left(starts[n]); }
    [[nodiscard]] QString mid(int from) const { return text.mid(starts[from]); }
    // The first character position at or after `from` where `needle` starts, or -1.
    [[nodiscard]] int find(const Characters& needle, int from) const {
        const int n = needle.count();
        for (int i = from; i + n <= count(); ++i) {
            bool same = true;
            for (int j = 0; j < n && same; ++j) same = at(i + j) == needle.at(j);
            if (same) return i;
        }
        return -1;
    }
};

struct Word {
    QString text;
    int end = 0;
};

std::vector<Word> words(const Characters& chars) {
    std::vector<Word> list;
    int start = -1;
    for (int i = 0; i <= chars.count(); ++i) {
        const bool space = i == chars.count() || chars.isSpace(i);
        if (!space && start < 0) start = i;
        if (space && start >= 0) {
            list.push_back({chars.text.mid(chars.starts[start], chars.starts[i] - chars.starts[start]), i});
            start = -1;
        }
    }
    return list;
}

struct Alignment {
    int score = 0;
    std::optional<std::pair<int, int>> last;
};

Alignment align(const std::vector<Word>& p, const std::vector<Word>& f) {
    const int n = int(p.size());
    const int m = int(f.size());
    if (m == 0) return {};
    std::vector<int> table(std::size_t(n + 1) * std::size_t(m + 1), 0);
    const auto L = [&](int i, int j) -> int& { return table[std::size_t(i) * std::size_t(m + 1) + std::size_t(j)]; };
    for (int i = n - 1; i >= 0; --i) {
        for (int j = m - 1; j >= 0; --j) {
            L(i, j) = p[std::size_t(i)].text == f[std::size_t(j)].text ? L(i + 1, j + 1) + 1
                                                                       : std::max(L(i + 1, j), L(i, j + 1));
        }
    }
    Alignment result{L(0, 0), std::nullopt};
    int i = 0, j = 0;
    while (i < n && j < m) {
        if (p[std::size_t(i)].text == f[std::size_t(j)].text) {
            result.last = {i, j};
            ++i;
            ++j;
        } else if (L(i + 1, j) >= L(i, j + 1)) {
            ++i;
        } else {
            ++j;
        }
    }
    return result;
}

}  // namespace

PastedSpan::PastedSpan(const QString& beforeText, QString pastedText, const QString& afterText)
    : pasted(std::move(pastedText)) {
    const Characters b(beforeText);
    before = b.count() > anchorLength ? b.mid(b.count() - anchorLength) : beforeText;
    const Characters a(afterText);
    after = a.count() > anchorLength ? a.left(anchorLength) : afterText;
}

namespace PastedEdit {

std::optional<QString> current(const PastedSpan& span, const QString& text) {
    const auto pasted = words(Characters(span.pasted));
    if (pasted.empty()) return std::nullopt;
    const Characters chars(text);
    std::vector<int> candidates;
    if (span.before.isEmpty()) {
        candidates.push_back(0);
    } else {
        const Characters before(span.before);
        for (int at = chars.find(before, 0); at >= 0; at = chars.find(before, at + before.count())) {
            candidates.push_back(at + before.count());
        }
        if (candidates.empty()) return std::nullopt;
    }
    const Characters after(span.after);
    std::optional<QString> best;
    int bestScore = 0;
    const int n = int(pasted.size());
    for (const int start : candidates) {
        Characters tail(chars.mid(start));
        if (!span.after.isEmpty()) {
            const int cut = tail.find(after, 0);
            if (cut >= 0) tail = Characters(tail.left(cut));
        }
        const auto found = words(tail);
        const auto [score, last] = align(pasted, found);
        if (best && bestScore >= score) continue;
        if (!best && score < 1) continue;
        if (!last) continue;
        const auto [p, f] = *last;
        const int endWord = std::min(f + (n - p - 1), int(found.size()) - 1);
        best = tail.left(found[std::size_t(endWord)].end);
        bestScore = score;
    }
    if (!best || double(bestScore) < 0.6 * double(n)) return std::nullopt;
    return best->trimmed();
}

bool isEdited(const QString& pasted, const QString& wording) {
    const auto a = words(Characters(pasted));
    const auto b = words(Characters(wording));
    if (a.size() != b.size()) return true;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].text != b[i].text) return true;
    }
    return false;
}

}  // namespace PastedEdit

}  // namespace quillora
