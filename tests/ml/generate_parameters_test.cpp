#include "ml/decoder/generate_parameters.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace quillora::ml {
namespace {

// Probabilities at temperature 1: token 1 0.373, 5 0.338, 2 0.226, 0 0.051, 4 0.011, 3 0.001.
const std::vector<float> kLogits = {2.0f, 4.0f, 3.5f, -2.0f, 0.5f, 3.9f};

GenerateParameters sampling(float temperature, int topK = 0, float topP = 1.0f, float minP = 0.0f) {
    GenerateParameters parameters;
    parameters.temperature = temperature;
    parameters.topK = topK;
    parameters.topP = topP;
    parameters.minP = minP;
    parameters.seed = 11;
    return parameters;
}

struct SamplingCase {
    const char* name;
    GenerateParameters parameters;
    std::set<std::int32_t> drawn;  // exactly the tokens that come up in many draws
};

TEST(TokenSampler, DrawsExactlyTheTokensTheTemperatureAndFiltersLeave) {
    const SamplingCase cases[] = {
        {"defaults are greedy", GenerateParameters{}, {1}},
        {"temperature 0 ignores the filters", sampling(0.0f, 3, 0.9f, 0.1f), {1}},
        {"top-k 1", sampling(1.0f, 1), {1}},
        {"top-k 3", sampling(1.0f, 3), {1, 5, 2}},
        {"top-p reached by the first token", sampling(1.0f, 0, 0.3f), {1}},
        {"top-p needing two tokens", sampling(1.0f, 0, 0.5f), {1, 5}},
        {"top-p needing three tokens", sampling(1.0f, 0, 0.8f), {1, 5, 2}},
        {"min-p", sampling(1.0f, 0, 1.0f, 0.5f), {1, 5, 2}},
        {"the strictest filter wins", sampling(1.0f, 3, 1.0f, 0.7f), {1, 5}},
        {"a high temperature reaches every token", sampling(5.0f), {0, 1, 2, 3, 4, 5}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TokenSampler sampler(c.parameters);
        std::set<std::int32_t> drawn;
        for (int i = 0; i < 400; ++i) drawn.insert(sampler.sample(kLogits));
        EXPECT_EQ(drawn, c.drawn);
    }
}

TEST(TokenSampler, TheSameSeedDrawsTheSameTokens) {
    auto draws = [](std::uint64_t seed) {
        GenerateParameters parameters = sampling(5.0f);
        parameters.seed = seed;
        TokenSampler sampler(parameters);
        std::vector<std::int32_t> tokens;
        for (int i = 0; i < 50; ++i) tokens.push_back(sampler.sample(kLogits));
        return tokens;
    };
    EXPECT_EQ(draws(3), draws(3));
    EXPECT_NE(draws(3), draws(4));
}

struct PenaltyCase {
    const char* name;
    GenerateParameters parameters;
    std::vector<std::int32_t> seen;
    std::vector<float> expected;
};

GenerateParameters penalties(std::optional<float> repetition, std::optional<float> presence,
                             std::optional<float> frequency, int context = 20) {
    GenerateParameters parameters;
    parameters.repetitionPenalty = repetition;
    parameters.repetitionContextSize = context;
    parameters.presencePenalty = presence;
    parameters.presenceContextSize = context;
    parameters.frequencyPenalty = frequency;
    parameters.frequencyContextSize = context;
    return parameters;
}

TEST(Penalties, ChangeTheLogitsOfTheRecentTokensOnly) {
    const PenaltyCase cases[] = {
        {"none set", penalties({}, {}, {}), {1, 3}, kLogits},
        {"repetition divides positive and multiplies negative logits once per token",
         penalties(2.0f, {}, {}),
         {1, 3, 1},
         {2.0f, 2.0f, 3.5f, -4.0f, 0.5f, 3.9f}},
        {"repetition sees only its context", penalties(2.0f, {}, {}, 1), {1, 3}, {2.0f, 4.0f, 3.5f, -4.0f, 0.5f, 3.9f}},
        {"presence subtracts once per token",
         penalties({}, 0.5f, {}),
         {1, 1, 2},
         {2.0f, 3.5f, 3.0f, -2.0f, 0.5f, 3.9f}},
        {"frequency subtracts per occurrence",
         penalties({}, {}, 0.5f),
         {1, 1, 2},
         {2.0f, 3.0f, 3.0f, -2.0f, 0.5f, 3.9f}},
        {"frequency sees only its context",
         penalties({}, {}, 0.5f, 2),
         {1, 1, 2, 1},
         {2.0f, 3.5f, 3.0f, -2.0f, 0.5f, 3.9f}},
        {"all three in turn", penalties(2.0f, 1.0f, 1.0f), {2, 2}, {2.0f, 4.0f, -1.25f, -2.0f, 0.5f, 3.9f}},
        {"tokens outside the vocabulary are ignored", penalties(2.0f, 1.0f, 1.0f), {-1, 99}, kLogits},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> logits = kLogits;
        applyPenalties(logits, c.seen, c.parameters);
        EXPECT_EQ(logits, c.expected);
    }
}

}  // namespace
}  // namespace quillora::ml
