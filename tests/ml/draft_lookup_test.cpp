#include "ml/decoder/draft_lookup.h"

#include <gtest/gtest.h>

namespace quillora::ml {
namespace {

using Tokens = std::vector<std::int32_t>;

TEST(DraftLookup, FollowsAnAnchoredSourceWhileTheReplyAgreesWithIt) {
    const DraftLookup lookup({{1, 2, 3, 4, 5, 6, 7}, true});
    struct Case {
        const char* name;
        Tokens history;
        std::size_t written;
        std::size_t most;
        Tokens guess;
    };
    const std::vector<Case> cases{
        {"no reply yet", {90, 91}, 0, 10, {1, 2, 3, 4}},
        {"after the prompt's end", {90, 91, 1, 2}, 2, 10, {3, 4, 5, 6}},
        {"capped by the room left", {90, 91, 1, 2}, 2, 2, {3, 4}},
        {"no room", {1, 2}, 2, 0, {}},
        {"left the source: after its latest match", {1, 9, 5}, 3, 10, {6, 7}},
        {"the whole source written", {1, 2, 3, 4, 5, 6, 7}, 7, 10, {}},
        {"nothing in common", {40, 41}, 2, 10, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(lookup.propose(c.history, c.written, c.most), c.guess);
    }
}

TEST(DraftLookup, TakesWhatFollowsTheLatestPlaceOfTheLongestMatchingTail) {
    const DraftLookup lookup({{5, 3, 1, 2, 8, 0, 1, 2, 9, 4, 2, 7, 6, 6}, false});
    struct Case {
        const char* name;
        Tokens history;
        Tokens guess;
    };
    const std::vector<Case> cases{
        {"two tokens, at their later place", {4, 1, 2}, {9, 4, 2, 7}},
        {"three tokens win over a later two", {3, 1, 2}, {8, 0, 1, 2}},
        {"one token when no longer tail is there", {8, 2}, {7, 6, 6}},
        {"a tail that ends the source has nothing after it", {7, 6, 6}, {6}},
        {"no place", {30}, {}},
        {"an empty history", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Unanchored, the reply's own tokens and the prompt's before them match alike.
        EXPECT_EQ(lookup.propose(c.history, 0, 10), c.guess);
        EXPECT_EQ(lookup.propose(c.history, c.history.size(), 10), c.guess);
    }
}

TEST(DraftLookup, GuessesGrowWhileTakenWholeAndShrinkToOneAfterAMiss) {
    DraftLookup lookup({{1, 2, 3}, true, 12});
    EXPECT_EQ(lookup.length(), DraftLookup::firstLength);
    const std::pair<std::size_t, std::size_t> outcomes[] = {{4, 4}, {8, 8}, {12, 12}, {12, 5}, {0, 0}, {1, 1}, {2, 0}};
    const std::size_t lengths[] = {8, 12, 12, 1, 1, 2, 1};
    for (std::size_t i = 0; i < std::size(outcomes); ++i) {
        lookup.verified(outcomes[i].first, outcomes[i].second);
        EXPECT_EQ(lookup.length(), lengths[i]) << i;
    }
    EXPECT_EQ(DraftLookup({{1}, true, 0}).length(), 1u);  // a guess holds at least one token
}

TEST(DraftLookup, AfterAMissOnlyAMatchOfTwoTokensGuessesAgain) {
    DraftLookup lookup({{4, 5, 6, 7, 8, 9}, false});
    const Tokens lone{1, 5};
    const Tokens pair{4, 5};
    EXPECT_EQ(lookup.propose(lone, 2, 10), (Tokens{6, 7, 8, 9}));
    lookup.verified(4, 2);
    EXPECT_EQ(lookup.shortestMatch(), 2u);
    EXPECT_TRUE(lookup.propose(lone, 2, 10).empty());
    EXPECT_EQ(lookup.propose(pair, 2, 10), (Tokens{6}));
    lookup.verified(1, 1);
    EXPECT_EQ(lookup.shortestMatch(), 1u);
    EXPECT_EQ(lookup.propose(lone, 2, 10), (Tokens{6, 7}));
}

}  // namespace
}  // namespace quillora::ml
