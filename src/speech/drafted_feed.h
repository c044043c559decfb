#pragma once

#include "ml/decoder/draft_lookup.h"
#include "speech/decoding_model.h"

#include <cstdint>
#include <deque>
#include <optional>
#include <utility>
#include <vector>

namespace quillora {

// Feeds a decoding pass's tokens one at a time, as the loop asks, but runs a guess of the tokens
// after each one in the same forward pass. While the loop goes on writing the guessed tokens,
// their logits are ready at once; at the first other token the caches drop the rest of the guess
// and the loop goes on from there, so it writes what it writes without a guess.
class DraftedFeed {
public:
    // `limit`: the most tokens the pass writes, so that no guess runs past it.
    DraftedFeed(DecodingSequence& sequence, std::optional<ml::DraftLookup> lookup, std::int64_t limit);

    // The logits after `token`, the pass's next token.
    [[nodiscard]] std::vector<float> feed(std::int64_t token);
    // Drops the guess from the caches, so that they hold exactly the fed tokens: before work
    // that runs on them aside from the pass, and at its end. The guess counts neither as taken
    // nor as missed.
    void settle();

private:
    DecodingSequence& m_sequence;
    std::optional<ml::DraftLookup> m_lookup;
    std::int64_t m_limit;
    std::vector<std::int32_t> m_fed;
    // The guessed tokens the caches hold after the fed ones, each with the logits after it.
    std::deque<std::pair<std::int32_t, std::vector<float>>> m_ahead;
    std::size_t m_proposed = 0;
    std::size_t m_taken = 0;
};

}  // namespace quillora
