#include "ml/tokenizer_bpe.h"

#include "ml/tokenizer_byte_level.h"

#include <queue>

namespace quillora {

namespace {

std::uint64_t pairKey(TokenId left, TokenId right) {
    return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(left)) << 32) | static_cast<std::uint32_t>(right);
}

}  // namespace

std::optional<TokenizerBpe> TokenizerBpe::create(const std::unordered_map<std::string, TokenId>& vocabulary,
                                                 const std::vector<std::pair<std::string, std::string>>& merges) {
    TokenizerBpe bpe;
    for (int byte = 0; byte < 256; ++byte) {
        const auto found = vocabulary.find(byte_level::encode(std::string(1, static_cast<char>(byte))));
        if (found != vocabulary.end()) bpe.m_byteIds[static_cast<size_t>(byte)] = found->second;
    }
    bpe.m_merges.reserve(merges.size());
    std::int32_t rank = 0;
    for (const auto& [left, right] : merges) {
        const auto leftId = vocabulary.find(left);
        const auto rightId = vocabulary.find(right);
        const auto mergedId = vocabulary.find(left + right);
        if (leftId == vocabulary.end() || rightId == vocabulary.end() || mergedId == vocabulary.end()) {
            return std::nullopt;
        }
        // A repeated pair keeps its first, best rank.
        bpe.m_merges.try_emplace(pairKey(leftId->second, rightId->second), Merge{rank, mergedId->second});
        ++rank;
    }
    return bpe;
}

TokenizerBpe::TokenizerBpe(const TokenizerBpe& other) : m_byteIds(other.m_byteIds), m_merges(other.m_merges) {}

TokenizerBpe::TokenizerBpe(TokenizerBpe&& other) noexcept
    : m_byteIds(other.m_byteIds), m_merges(std::move(other.m_merges)) {}

std::optional<TokenizerBpe::Merge> TokenizerBpe::merge(TokenId left, TokenId right) const {
    const auto found = m_merges.find(pairKey(left, right));
    if (found == m_merges.end()) return std::nullopt;
    return found->second;
}

void TokenizerBpe::encode(std::string_view piece, std::vector<TokenId>& ids) const {
    if (piece.size() > cachedPieceLimit) {
        merge(piece, ids);
        return;
    }
    {
        const std::lock_guard lock(m_cacheMutex);
        const auto found = m_cache.find(piece);
        if (found != m_cache.end()) {
            ids.insert(ids.end(), found->second.begin(), found->second.end());
            return;
        }
    }
    const size_t first = ids.size();
    merge(piece, ids);
    const std::lock_guard lock(m_cacheMutex);
    if (m_cache.size() >= cacheCapacity) m_cache.clear();
    m_cache.emplace(std::string(piece),
                    std::vector<TokenId>(ids.begin() + static_cast<std::ptrdiff_t>(first), ids.end()));
}

void TokenizerBpe::merge(std::string_view piece, std::vector<TokenId>& ids) const {
    struct Symbol {
        TokenId id;
        std::int32_t previous;
        std::int32_t next;
    };
    std::vector<Symbol> symbols;
    symbols.reserve(piece.size());
    for (const char byte : piece) {
        const auto id = m_byteIds[static_cast<unsigned char>(byte)];
        if (!id) continue;
        const auto index = static_cast<std::int32_t>(symbols.size());
        symbols.push_back({*id, index - 1, index + 1});
    }
    if (symbols.empty()) return;
    symbols.back().next = -1;

    struct Candidate {
        std::int32_t rank;
        std::int32_t position;
        TokenId merged;
        bool operator>(const Candidate& other) const {
            return rank != other.rank ? rank > other.rank : position > other.position;
        }
    };
    std::priority_queue<Candidate, std::vector<Candidate>, std::greater<>> queue;
    const auto offer = [&](std::int32_t position) {
        const std::int32_t next = symbols[static_cast<size_t>(position)].next;
        if (next < 0) return;
        if (const auto found =
                merge(symbols[static_cast<size_t>(position)].id, symbols[static_cast<size_t>(next)].id)) {
            queue.push({found->rank, position, found->merged});
        }
    };
    for (std::int32_t i = 0; i + 1 < static_cast<std::int32_t>(symbols.size()); ++i) offer(i);

    constexpr TokenId removed = -1;
    while (!queue.empty()) {
        const Candidate top = queue.top();
        queue.pop();
        Symbol& left = symbols[static_cast<size_t>(top.position)];
        if (left.id == removed || left.next < 0) continue;
        Symbol& right = symbols[static_cast<size_t>(left.next)];
        // Skip candidates made stale by an earlier merge on either side.
        const auto current = merge(left.id, right.id);
        if (!current || current->merged != top.merged) continue;
        left.id = top.merged;
        right.id = removed;
        left.next = right.next;
        if (right.next >= 0) symbols[static_cast<size_t>(right.next)].previous = top.position;
        if (left.previous >= 0) offer(left.previous);
        offer(top.position);
    }
    for (std::int32_t i = 0; i >= 0; i = symbols[static_cast<size_t>(i)].next)
        ids.push_back(symbols[static_cast<size_t>(i)].id);
}

}  // namespace quillora
