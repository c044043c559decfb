#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace quillora::ml {

// Tokens a reply is likely to repeat, from which its next tokens are guessed.
struct DraftSource {
    std::vector<std::int32_t> tokens;
    // The tokens guess the whole reply: while the reply agrees with their start, the guess is
    // what comes next in them.
    bool anchored = false;
    // The most tokens one guess holds.
    std::size_t longest = 8;
};

// Guesses the next tokens of a greedy reply, for one forward pass to check them all. While an
// anchored source agrees with the reply, the guess is its continuation; otherwise it is what
// follows the latest place in the source that holds the last few tokens before the guess. The
// guess doubles while guesses are taken whole; after a miss it falls back to one token and waits
// for a match of two tokens or more, so a source that does not fit wastes few rows.
class DraftLookup {
public:
    static constexpr std::size_t longestMatch = 3;
    static constexpr std::size_t firstLength = 4;

    explicit DraftLookup(DraftSource source);

    // At most `most` tokens to try after `history`, whose last `written` tokens are the reply so
    // far (those before it are the end of the prompt); empty when the source has no match.
    [[nodiscard]] std::vector<std::int32_t> propose(std::span<const std::int32_t> history, std::size_t written,
                                                    std::size_t most) const;
    // How the last guess went: the reply took the first `accepted` of its `proposed` tokens.
    void verified(std::size_t proposed, std::size_t accepted);

    [[nodiscard]] std::size_t length() const { return m_length; }
    // The fewest tokens a match in the source must hold.
    [[nodiscard]] std::size_t shortestMatch() const { return m_shortestMatch; }
    [[nodiscard]] const DraftSource& source() const { return m_source; }

private:
    DraftSource m_source;
    std::size_t m_length = firstLength;
    std::size_t m_shortestMatch = 1;
};

}  // namespace quillora::ml
