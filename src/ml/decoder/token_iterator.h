#pragma once

#include "ml/decoder/generate_parameters.h"
#include "ml/decoder/qwen3_model.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace quillora::ml {

// Picks the next token from logits [vocabulary] (f32).
using Sampler = std::function<std::int32_t(const Array& logits)>;

// The most probable token (the first of equal maxima).
std::int32_t greedyToken(const Array& logits);

// Generates tokens after a prompt: the prompt but its last token is run in steps of
// prefillStepSize, then every step runs one token and samples the next. The caches start from
// what the caller passes (a fresh set or a copy of a stored prefix) and end holding every fed token.
// Without a sampler the parameters' penalties, temperature and filters pick the tokens; a caller's
// sampler gets the logits as they are (no penalties), and the parameters give only the budget,
// the prefill step, the stop tokens and the draft. With a draft, a step runs its token together
// with a guess of the tokens after it and takes, row by row, the tokens the sampler would have
// picked one step at a time, up to the first it would not; the caches drop the rest of the guess.
class TokenIterator {
public:
    TokenIterator(const Qwen3Model& model, std::vector<std::int32_t> prompt, KVCaches caches,
                  GenerateParameters parameters, Sampler sampler = {});

    // The next token, or none once the budget is spent, a stop token came or the prompt was empty.
    std::optional<std::int32_t> next();
    [[nodiscard]] const KVCaches& caches() const { return m_caches; }
    // Forward passes that gave logits so far (the prompt's leading prefill steps not counted).
    [[nodiscard]] int steps() const { return m_steps; }

private:
    void remember(std::span<const std::int32_t> tokens);
    // The sampler's token for one row of logits, penalties applied.
    std::int32_t pick(Array logits);
    // Hands out the next picked token, or none when it is a stop token.
    std::optional<std::int32_t> deliver();

    const Qwen3Model& m_model;
    std::vector<std::int32_t> m_pending;
    KVCaches m_caches;
    GenerateParameters m_parameters;
    Sampler m_sampler;
    std::vector<std::int32_t> m_seen;  // the latest tokens, for the penalties
    std::optional<DraftLookup> m_draft;
    std::vector<std::int32_t> m_history;  // the prompt's last tokens, then every token handed out
    std::size_t m_written = 0;            // tokens handed out
    std::vector<std::int32_t> m_picked;   // picked, not yet handed out, oldest first
    std::size_t m_handed = 0;             // of m_picked
    int m_produced = 0;
    int m_steps = 0;
    bool m_finished = false;
};

}  // namespace quillora::ml
