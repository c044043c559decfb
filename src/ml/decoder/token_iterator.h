#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <vector>

#include "ml/decoder/qwen3_model.h"

namespace quillora::ml {

// Picks the next token from logits [vocabulary] (f32).
using Sampler = std::function<std::int32_t(const Array& logits)>;

struct GenerateParameters {
    std::optional<int> maxTokens;  // none: until a stop token
    std::int64_t prefillStepSize = 512;
    std::set<std::int32_t> stopTokens;  // ends the iteration; never yielded
};

// The most probable token (the first of equal maxima).
std::int32_t greedyToken(const Array& logits);

// Generates tokens after a prompt: the prompt but its last token is run in steps of
// prefillStepSize, then every step runs one token and samples the next. The caches start from
// what the caller passes (a fresh set or a copy of a stored prefix) and end holding every fed token.
class TokenIterator {
public:
    TokenIterator(const Qwen3Model& model, std::vector<std::int32_t> prompt, KVCaches caches,
                  GenerateParameters parameters, Sampler sampler = {});

    // The next token, or none once the budget is spent, a stop token came or the prompt was empty.
    std::optional<std::int32_t> next();
    [[nodiscard]] const KVCaches& caches() const { return m_caches; }

private:
    const Qwen3Model& m_model;
    std::vector<std::int32_t> m_pending;
    KVCaches m_caches;
    GenerateParameters m_parameters;
    Sampler m_sampler;
    int m_produced = 0;
    bool m_finished = false;
};

}  // namespace quillora::ml
