#pragma once

#include "ml/decoder/draft_lookup.h"

#include <cstdint>
#include <optional>
#include <random>
#include <set>
#include <span>
#include <stop_token>

namespace quillora::ml {

// How a token iterator runs and picks tokens. The defaults are plain greedy decoding.
struct GenerateParameters {
    std::optional<int> maxTokens;  // none: until a stop token

    // The caches stay whole and in f32: a token iterator given a size limit or cache
    // quantisation aborts (a programming error).
    std::optional<std::int64_t> maxKVSize;
    std::optional<int> kvBits;
    int kvGroupSize = 64;
    std::int64_t quantizedKVStart = 0;

    // Temperature 0 takes the most probable token and ignores the filters; otherwise tokens are
    // drawn from softmax(logits / temperature) cut to the top k (0: all), to those at least
    // minP times the most probable, and to the most probable whose total reaches topP.
    float temperature = 0.0f;
    float topP = 1.0f;
    int topK = 0;
    float minP = 0.0f;

    // Each penalty, when set, looks at the last tokens seen (prompt and generated).
    std::optional<float> repetitionPenalty;  // positive logits divided by it, negative multiplied
    int repetitionContextSize = 20;
    std::optional<float> presencePenalty;  // subtracted once from every token present
    int presenceContextSize = 20;
    std::optional<float> frequencyPenalty;  // subtracted once per occurrence
    int frequencyContextSize = 20;

    std::optional<std::uint64_t> seed;  // none: a fresh random seed per iterator
    std::int64_t prefillStepSize = 512;
    std::set<std::int32_t> stopTokens;  // ends the iteration; never yielded
    // When set, guesses of the next tokens from it are checked in one pass with the step's token;
    // the tokens are the same as without it.
    std::optional<DraftSource> draft;
    // Once requested, the prompt's passes end between layers and the iteration ends with no token.
    std::stop_token stop;

    [[nodiscard]] bool penalises() const { return repetitionPenalty || presencePenalty || frequencyPenalty; }
    // How many of the latest tokens the penalties look at.
    [[nodiscard]] std::size_t penaltyContext() const;
};

// The most probable token (the first of equal maxima).
std::int32_t greedyToken(std::span<const float> logits);

// Applies the penalties the parameters set to logits, from the tokens seen so far (oldest first).
void applyPenalties(std::span<float> logits, std::span<const std::int32_t> seen, const GenerateParameters& parameters);

// Picks tokens from logits as the parameters' temperature and filters say, with their seed.
class TokenSampler {
public:
    explicit TokenSampler(const GenerateParameters& parameters);
    std::int32_t sample(std::span<const float> logits);

private:
    float m_temperature;
    float m_topP;
    int m_topK;
    float m_minP;
    std::mt19937_64 m_random;
};

}  // namespace quillora::ml
