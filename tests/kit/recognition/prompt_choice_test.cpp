#include "kit/recognition/prompt_choice.h"

#include <gtest/gtest.h>

using namespace quillora;

TEST(PromptChoice, PickFavoursTheFirstCandidateOnlyAsAnUnsureRunnerUp) {
    struct Case {
        const char* name;
        std::vector<float> odds;
        std::optional<std::size_t> first;
        std::size_t chosen;
    };
    const std::vector<Case> cases{
        {"unsure top yields to the favoured runner-up", {0.6f, 0.4f}, 1, 1},
        {"a sure top keeps its place", {0.96f, 0.04f}, 1, 0},
        {"a top at exactly the bar is sure", {0.95f, 0.05f}, 1, 0},
        {"a favoured third never wins", {0.5f, 0.3f, 0.2f}, 2, 0},
        {"equal odds go to the lower position", {0.5f, 0.5f}, std::nullopt, 0},
        {"equal odds let a favoured runner-up win", {0.5f, 0.5f}, 1, 1},
        {"without a favourite the most probable wins", {0.1f, 0.2f, 0.7f}, std::nullopt, 2},
        {"a favourite at the top stays", {0.6f, 0.4f}, 0, 0},
        {"a single position", {0.3f}, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PromptChoice::pick(c.odds, c.first), c.chosen);
    }
}

TEST(PromptChoice, SharedPrefixIsBoundedByTheFirstAndShortestPrompt) {
    using Prompts = std::vector<std::vector<std::int32_t>>;
    EXPECT_EQ(PromptChoice::sharedPrefixLength(Prompts{}), 0u);
    EXPECT_EQ(PromptChoice::sharedPrefixLength(Prompts{{}, {1}}), 0u);
    EXPECT_EQ(PromptChoice::sharedPrefixLength(Prompts{{1, 2, 3}}), 3u);
    EXPECT_EQ(PromptChoice::sharedPrefixLength(Prompts{{1, 2, 3}, {1, 2, 4}}), 2u);
    EXPECT_EQ(PromptChoice::sharedPrefixLength(Prompts{{1, 2}, {1, 2, 3}}), 2u);
    EXPECT_EQ(PromptChoice::sharedPrefixLength(Prompts{{1, 2, 3}, {1, 2}}), 2u);
    EXPECT_EQ(PromptChoice::sharedPrefixLength(Prompts{{1, 2, 3}, {1, 2, 3}, {9, 2, 3}}), 0u);
}

TEST(PromptChoice, IsStuckWhenTheLast24TokensHoldFewerThanFourIds) {
    EXPECT_FALSE(PromptChoice::isStuck(std::vector<std::int64_t>(23, 7)));
    EXPECT_TRUE(PromptChoice::isStuck(std::vector<std::int64_t>(24, 7)));

    // Forty distinct ids, then a 24-token tail cycling through `ids` distinct ones.
    const auto withTail = [](std::int64_t ids) {
        std::vector<std::int64_t> tokens;
        for (std::int64_t i = 0; i < 40; ++i) tokens.push_back(100 + i);
        for (std::int64_t i = 0; i < 24; ++i) tokens.push_back(i % ids);
        return tokens;
    };
    EXPECT_FALSE(PromptChoice::isStuck(withTail(4)));
    EXPECT_TRUE(PromptChoice::isStuck(withTail(3)));
}
