#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "ml/decoder/generate_parameters.h"
#include "ml/decoder/qwen3_model.h"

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
// the prefill step and the stop tokens.
class TokenIterator {
public:
    TokenIterator(const Qwen3Model& model, std::vector<std::int32_t> prompt, KVCaches caches,
                  GenerateParameters parameters, Sampler sampler = {});

    // The next token, or none once the budget is spent, a stop token came or the prompt was empty.
    std::optional<std::int32_t> next();
    [[nodiscard]] const KVCaches& caches() const { return m_caches; }

private:
    void remember(std::span<const std::int32_t> tokens);

    const Qwen3Model& m_model;
    std::vector<std::int32_t> m_pending;
    KVCaches m_caches;
    GenerateParameters m_parameters;
    Sampler m_sampler;
    std::vector<std::int32_t> m_seen;  // the latest tokens, for the penalties
    int m_produced = 0;
    bool m_finished = false;
};

}  // namespace quillora::ml
