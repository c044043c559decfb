/*
 * Drives the rule that decides whether a decoder's end token is believed. atEnd gets the
 * probabilities and the number of tokens written so far, and answers with either an end position
 * or the word to write instead; unsure ends it passes over are remembered in the object. shown and
 * kept read that memory, so the order of calls on one TranscriptEnd matters, and independent runs
 * need a new object.
 */
#include "kit/recognition/transcript_end.h"

#include <QMap>

#include <gtest/gtest.h>

using namespace quillora;

namespace {

const std::vector<std::int64_t> endTokens{8, 9};

// Probabilities over a ten-token vocabulary: ids 8 and 9 are the ends.
std::vector<float> probabilities(float endMass, std::int64_t likeliest = 3) {
    std::vector<float> p(10, 0.0f);
    p[8] = endMass;
    p[std::size_t(likeliest)] = 1.0f - endMass;
    return p;
}

// Token id i decodes to words[i].
TranscriptEnd::Decode decoder(QStringList words) {
    // The list moves into the closure, so the decoder owns its words; an id outside the list
    // decodes to an empty string.
    return [words = std::move(words)](std::span<const std::int64_t> tokens) {
        QString text;
        for (std::int64_t token : tokens) text += words.value(qsizetype(token));
        return text;
    };
}

}  // namespace

TEST(TranscriptEnd, EndsOnASureMassAndPassesOverAnUnsureOne) {
    TranscriptEnd sure;
    EXPECT_EQ(sure.atEnd(probabilities(0.95f), endTokens, 4), TranscriptEnd::Step::end(4));

    TranscriptEnd unsure;
    // The end still has 0.9499 against 0.0501 for word 5; below 0.95 the word is written all the
    // same.
    EXPECT_EQ(unsure.atEnd(probabilities(0.9499f, 5), endTokens, 4), TranscriptEnd::Step::write(5));
    EXPECT_EQ(unsure.passed(), 1);
    EXPECT_EQ(unsure.firstPassed(), 4);
}

TEST(TranscriptEnd, EndMassAddsBothEndIdsAndIgnoresIdsOutsideTheVocabulary) {
    std::vector<float> p(10, 0.0f);
    p[8] = 0.5f;
    p[9] = 0.46f;
    p[1] = 0.04f;
    TranscriptEnd end;
    EXPECT_EQ(end.atEnd(p, endTokens, 2), TranscriptEnd::Step::end(2));
    const std::vector<std::int64_t> outside{8, 42};
    // 42 is outside the ten entries, so the mass is 0.5 alone. Id 9 isn't an end in this call,
    // which makes its 0.46 the likeliest word.
    EXPECT_EQ(end.atEnd(p, outside, 2), TranscriptEnd::Step::write(9));
}

TEST(TranscriptEnd, AnUnsureEndWithNothingWrittenEndsAtOnce) {
    TranscriptEnd end;
    EXPECT_EQ(end.atEnd(probabilities(0.2f), endTokens, 0), TranscriptEnd::Step::end(0));
    EXPECT_EQ(end.passed(), 0);
    EXPECT_FALSE(end.firstPassed());
}

TEST(TranscriptEnd, TheFourthUnsureEndKeepsTheTokensUpToTheFirstPassedEnd) {
    TranscriptEnd end;
    EXPECT_EQ(end.atEnd(probabilities(0.5f), endTokens, 3).kind, TranscriptEnd::Step::Kind::write);
    EXPECT_EQ(end.atEnd(probabilities(0.5f), endTokens, 5).kind, TranscriptEnd::Step::Kind::write);
    EXPECT_EQ(end.atEnd(probabilities(0.5f), endTokens, 6).kind, TranscriptEnd::Step::Kind::write);
    // Three ends were passed at 3, 5 and 6. The fourth cuts back to the first of them, not to the
    // 8 tokens written, and isn't counted as passed.
    EXPECT_EQ(end.atEnd(probabilities(0.5f), endTokens, 8), TranscriptEnd::Step::end(3));
    EXPECT_EQ(end.passed(), 3);
}

TEST(TranscriptEnd, ALikeliestWordTieGoesToTheLowerId) {
    std::vector<float> p(10, 0.0f);
    p[7] = 0.3f;
    p[9] = 0.3f;  // an end id never counts as a word
    p[8] = 0.1f;
    p[5] = 0.3f;
    TranscriptEnd end;
    EXPECT_EQ(end.atEnd(p, endTokens, 1), TranscriptEnd::Step::write(5));
    p[5] = 0.0f;
    EXPECT_EQ(end.atEnd(p, endTokens, 1), TranscriptEnd::Step::write(7));
}

TEST(TranscriptEnd, ShownStopsAtTheFirstPassedEnd) {
    TranscriptEnd end;
    EXPECT_EQ(end.shown(5), 5);
    (void)end.atEnd(probabilities(0.5f), endTokens, 5);
    EXPECT_EQ(end.shown(9), 5);
    (void)end.atEnd(probabilities(0.5f), endTokens, 9);
    // The end passed at 9 doesn't move the limit set by the one at 5.
    EXPECT_EQ(end.shown(12), 5);
}

TEST(TranscriptEnd, KeptDropsATailThatOnlyRepeatsTheHead) {
    // Tokens 0..3 are the head "I went home." ; 4..5 the tail after the passed end.
    struct Case {
        const char* name;
        QStringList words;
        std::vector<std::int64_t> kept;
    };
    // Letters and digits decide: the tail " Home!" is home, the end of iwenthome, so tokens 4 and
    // 5 go. A tail of punctuation has nothing to compare and is kept.
    const std::vector<Case> cases{
        {"a repeat of the head's end", {"I", " went", " home", ".", " Home", "!"}, {0, 1, 2, 3}},
        {"new words", {"I", " went", " home", ".", " And then", " we ate."}, {0, 1, 2, 3, 4, 5}},
        {"punctuation only", {"I", " went", " home", ".", " ...", "!"}, {0, 1, 2, 3, 4, 5}},
    };
    const std::vector<std::int64_t> tokens{0, 1, 2, 3, 4, 5};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TranscriptEnd end;
        (void)end.atEnd(probabilities(0.5f), endTokens, 4);
        const auto step = end.atEnd(probabilities(0.99f), endTokens, 6);
        EXPECT_EQ(end.kept(tokens, step.value, decoder(c.words)), c.kept);
    }
}

TEST(TranscriptEnd, KeptWithoutAnEndKeepsAllOrUpToTheFirstPassedEnd) {
    const std::vector<std::int64_t> tokens{0, 1, 2, 3, 4, 5};
    const auto decode = decoder({"a", "b", "c", "d", "e", "f"});
    TranscriptEnd clean;
    EXPECT_EQ(clean.kept(tokens, std::nullopt, decode), tokens);
    EXPECT_EQ(clean.kept(tokens, 99, decode), tokens);

    TranscriptEnd passed;
    (void)passed.atEnd(probabilities(0.5f), endTokens, 2);
    // With no sure end the tail isn't compared: c to f are new words, yet everything from the
    // passed end at 2 is dropped.
    EXPECT_EQ(passed.kept(tokens, std::nullopt, decode), (std::vector<std::int64_t>{0, 1}));
}

TEST(TranscriptEnd, RepeatsComparesLettersAndNumbersOnly) {
    EXPECT_TRUE(TranscriptEnd::repeats(QStringLiteral(" Home!"), QStringLiteral("I went home.")));
    EXPECT_FALSE(TranscriptEnd::repeats(QStringLiteral(" And then we ate."), QStringLiteral("I went home.")));
    EXPECT_FALSE(TranscriptEnd::repeats(QStringLiteral("?!"), QStringLiteral("I went home.")));
    EXPECT_FALSE(TranscriptEnd::repeats(QStringLiteral("longer than it"), QStringLiteral("it")));
    EXPECT_TRUE(TranscriptEnd::repeats(QStringLiteral("Straße 5"), QStringLiteral("in der straße5")));
}
