#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace quillora {

using TokenId = std::int32_t;

// Byte-pair encoding over raw bytes: each piece starts as one symbol per byte and the adjacent
// pair with the best-ranked merge is joined until none applies. Remembers recent pieces.
class TokenizerBpe {
public:
    // The vocabulary maps byte-level pieces to ids; merges are pairs of pieces, best first.
    // nullopt when a merge names a piece, or makes one, that the vocabulary lacks.
    [[nodiscard]] static std::optional<TokenizerBpe> create(
        const std::unordered_map<std::string, TokenId>& vocabulary,
        const std::vector<std::pair<std::string, std::string>>& merges);

    TokenizerBpe(const TokenizerBpe& other);
    TokenizerBpe(TokenizerBpe&& other) noexcept;
    TokenizerBpe& operator=(const TokenizerBpe&) = delete;
    TokenizerBpe& operator=(TokenizerBpe&&) = delete;

    // Appends the ids of one pre-tokenized piece (raw bytes). Bytes without a token are dropped.
    void encode(std::string_view piece, std::vector<TokenId>& ids) const;

private:
    struct Merge {
        std::int32_t rank;
        TokenId merged;
    };

    TokenizerBpe() = default;
    [[nodiscard]] std::optional<Merge> merge(TokenId left, TokenId right) const;
    void merge(std::string_view piece, std::vector<TokenId>& ids) const;

    std::array<std::optional<TokenId>, 256> m_byteIds{};
    std::unordered_map<std::uint64_t, Merge> m_merges;

    static constexpr size_t cacheCapacity = 16384;
    static constexpr size_t cachedPieceLimit = 64;
    struct PieceHash {
        using is_transparent = void;
        size_t operator()(std::string_view piece) const { return std::hash<std::string_view>()(piece); }
    };
    mutable std::mutex m_cacheMutex;
    mutable std::unordered_map<std::string, std::vector<TokenId>, PieceHash, std::equal_to<>> m_cache;
};

}  // namespace quillora
