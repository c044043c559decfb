#include "ml/decoder/draft_lookup.h"

#include <algorithm>

namespace quillora::ml {

DraftLookup::DraftLookup(DraftSource source) : m_source(std::move(source)) {
    m_source.longest = std::max<std::size_t>(1, m_source.longest);
    m_length = std::min(firstLength, m_source.longest);
}

std::vector<std::int32_t> DraftLookup::propose(std::span<const std::int32_t> history, std::size_t written,
                                               std::size_t most) const {
    const std::span<const std::int32_t> source(m_source.tokens);
    const std::size_t count = std::min(m_length, most);
    if (count == 0 || source.empty()) return {};
    written = std::min(written, history.size());

    const auto from = [&](std::size_t start) {
        const std::size_t end = std::min(source.size(), start + count);
        return std::vector<std::int32_t>(source.begin() + std::ptrdiff_t(start), source.begin() + std::ptrdiff_t(end));
    };
    const std::span<const std::int32_t> reply = history.last(written);
    if (m_source.anchored && reply.size() < source.size() && std::equal(reply.begin(), reply.end(), source.begin()))
        return from(reply.size());

    // The longest tail that occurs with something after it; of its places, the latest.
    for (std::size_t n = std::min(longestMatch, history.size()); n >= m_shortestMatch && n > 0; --n) {
        const std::span<const std::int32_t> tail = history.last(n);
        if (source.size() <= n) continue;
        for (std::size_t at = source.size() - n; at-- > 0;)
            if (source[at] == tail[0] && std::equal(tail.begin(), tail.end(), source.begin() + std::ptrdiff_t(at)))
                return from(at + n);
    }
    return {};
}

void DraftLookup::verified(std::size_t proposed, std::size_t accepted) {
    if (proposed == 0) return;
    const bool whole = accepted >= proposed;
    m_length = whole ? std::min(m_source.longest, 2 * m_length) : 1;
    // A lone matching token after a miss is too weak a sign that the reply follows the source again.
    m_shortestMatch = whole ? 1 : 2;
}

}  // namespace quillora::ml
