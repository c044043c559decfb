/*
 * Checks when a transcript holds too few words for its length, and how the texts of several parts
 * become one. Both rules are run as tables of input and expected answer.
 */
#include "kit/recognition/sparse_transcript.h"

#include <gtest/gtest.h>

using namespace quillora;

TEST(SparseTranscript, IsSparseBelowOneWordPerFourSecondsFrom20Seconds) {
    struct Case {
        QString text;
        double seconds;
        bool sparse;
    };
    // Twenty seconds call for 20 / 4 = 5 words, so five pass and four are sparse; punctuation
    // standing alone isn't a word.
    const Case cases[] = {
        {QString(), 19.9, false},
        {QString(), 20, true},
        {QStringLiteral("one, two three four five."), 20, false},
        {QStringLiteral("one two three four"), 20, true},
        {QStringLiteral("… — !"), 20, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SparseTranscript::isSparse(c.text, c.seconds), c.sparse) << c.text.toStdString() << " " << c.seconds;
}

TEST(SparseTranscript, JoinsPartsWithSpacesExceptBeforeScriptsWrittenWithoutThem) {
    struct Case {
        QStringList texts;
        QString joined;
    };
    // The start of the next part decides about the space. Null strings are skipped, but a part
    // holding one space is kept and still gets a separator, which makes two.
    const Case cases[] = {
        {{QString(), QStringLiteral("Hello"), QString(), QStringLiteral("world")}, QStringLiteral("Hello world")},
        {{QStringLiteral("Hello"), QStringLiteral("今日は")}, QStringLiteral("Hello今日は")},
        {{QStringLiteral("今日は"), QStringLiteral("world")}, QStringLiteral("今日は world")},
        {{QStringLiteral(" "), QStringLiteral("a")}, QStringLiteral("  a")},
        {{QStringLiteral("a"), QStringLiteral("สวัสดี")}, QStringLiteral("aสวัสดี")},
    };
    for (const auto& c : cases) EXPECT_EQ(SparseTranscript::joined(c.texts), c.joined);
    EXPECT_FALSE(joinsWithoutSpaces(QStringLiteral("A")));
    EXPECT_FALSE(joinsWithoutSpaces(QStringLiteral("。")));  // punctuation of a joining script
}
