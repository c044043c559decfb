#include "kit/recognition/transcript_end.h"

#include <QList>

#include <algorithm>
#include <string>

namespace quillora {
namespace {

bool isEnd(std::int64_t token, std::span<const std::int64_t> endTokens) {
    return std::find(endTokens.begin(), endTokens.end(), token) != endTokens.end();
}

// Lowercased letters and numbers only, compared by code point.
std::u32string lettersAndNumbers(const QString& text) {
    std::u32string kept;
    for (uint c : text.toLower().toUcs4())
        if (QChar::isLetterOrNumber(char32_t(c))) kept.push_back(char32_t(c));
    return kept;
}

}  // namespace

TranscriptEnd::Step TranscriptEnd::atEnd(std::span<const float> probabilities, std::span<const std::int64_t> endTokens,
                                         std::int64_t written) {
    float mass = 0;
    for (std::int64_t id : endTokens)
        if (id >= 0 && std::size_t(id) < probabilities.size()) mass += probabilities[std::size_t(id)];
    if (mass >= sure) return Step::end(written);

    if (written > 0 && m_passed < maxPassed) {
        std::optional<std::int64_t> likeliest;
        for (std::size_t id = 0; id < probabilities.size(); ++id) {
            if (isEnd(std::int64_t(id), endTokens)) continue;
            if (!likeliest || probabilities[id] > probabilities[std::size_t(*likeliest)]) likeliest = std::int64_t(id);
        }
        if (likeliest) {
            if (!m_firstPassed) m_firstPassed = written;
            ++m_passed;
            return Step::write(*likeliest);
        }
    }
    return Step::end(m_firstPassed.value_or(written));
}

std::vector<std::int64_t> TranscriptEnd::kept(std::span<const std::int64_t> tokens, std::optional<std::int64_t> keeping,
                                              const Decode& decode) const {
    if (!keeping) {
        if (!m_firstPassed) return {tokens.begin(), tokens.end()};
        keeping = m_firstPassed;
    }
    const auto limit = std::size_t(std::clamp<std::int64_t>(*keeping, 0, std::int64_t(tokens.size())));
    if (m_firstPassed && std::size_t(*m_firstPassed) < limit) {
        const auto first = std::size_t(*m_firstPassed);
        const QString tail = decode(tokens.subspan(first, limit - first));
        const QString head = decode(tokens.first(first));
        if (repeats(tail, head)) return {tokens.begin(), tokens.begin() + std::ptrdiff_t(first)};
    }
    return {tokens.begin(), tokens.begin() + std::ptrdiff_t(limit)};
}

bool TranscriptEnd::repeats(const QString& text, const QString& earlier) {
    const std::u32string reduced = lettersAndNumbers(text);
    return !reduced.empty() && lettersAndNumbers(earlier).ends_with(reduced);
}

}  // namespace quillora
