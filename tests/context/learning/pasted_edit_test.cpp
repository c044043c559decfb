/*
 * Checks that pasted wording can be found again in a text that was edited afterwards, and that
 * edits are judged by words. Each table row gives the text before the paste, the paste, the text
 * after it and the text as it now stands; a span is built from the first three and looked up in
 * the fourth. Separate tests cover the word comparison and the length to which anchors are cut.
 */
#include "context/learning/pasted_edit.h"

#include <gtest/gtest.h>

namespace quillora {
namespace {

struct CurrentCase {
    const char* name;
    const char* before;
    const char* pasted;
    const char* after;
    const char* text;
    // No value means the wording counts as lost: an anchor is missing, too few pasted words
    // remain, or the paste had no words.
    std::optional<QString> expected;
};

class PastedEditCurrent : public ::testing::TestWithParam<CurrentCase> {};

TEST_P(PastedEditCurrent, FindsThePresentWordingBetweenTheAnchors) {
    const auto& c = GetParam();
    const PastedSpan span(QString::fromUtf8(c.before), QString::fromUtf8(c.pasted), QString::fromUtf8(c.after));
    EXPECT_EQ(PastedEdit::current(span, QString::fromUtf8(c.text)), c.expected);
}

// Three of five pasted words are enough to recognise the wording, two are not. The end is reckoned
// from the last word found: when "one two three" is found of five words, two are still owed, so
// the result runs on over "and more". If the text stops at "three", the result stops there too.
INSTANTIATE_TEST_SUITE_P(
    Examples, PastedEditCurrent,
    ::testing::Values(
        CurrentCase{"WordsAddedInside", "Hello team, ", "thanks for the report", " Best",
                    "Hello team, thanks so much for the report Best", QStringLiteral("thanks so much for the report")},
        CurrentCase{"Unchanged", "Hello team, ", "thanks for the report", " Best",
                    "Hello team, thanks for the report Best", QStringLiteral("thanks for the report")},
        CurrentCase{"BeforeAnchorGone", "Hello team, ", "thanks for the report", " Best", "thanks for the report Best",
                    std::nullopt},
        CurrentCase{"EmptyAnchorsTakeTheWholeText", "", "one two", "", "one two three", QStringLiteral("one two")},
        CurrentCase{"SecondAnchorWithTheBetterMatch", "A: ", "red green blue", " END",
                    "A: red END A: red green blue END", QStringLiteral("red green blue")},
        CurrentCase{"EqualMatchesKeepTheFirst", "A: ", "red", " END", "A: red x END A: red END", QStringLiteral("red")},
        CurrentCase{"TwoOfFiveWordsAreTooFew", "", "a b c d e", "", "a b x y z", std::nullopt},
        CurrentCase{"ThreeOfFiveWordsAreEnough", "", "a b c d e", "", "a b c", QStringLiteral("a b c")},
        CurrentCase{"UnmatchedEndWordsExtendTheWording", "Note: ", "one two three four five", "",
                    "Note: one two three and more", QStringLiteral("one two three and more")},
        CurrentCase{"EndWordClampedToTheLastFoundWord", "Note: ", "one two three four five", "", "Note: one two three",
                    QStringLiteral("one two three")},
        CurrentCase{"WhitespaceOnlyPasteHasNoWords", "", "  \n ", "", "anything", std::nullopt},
        CurrentCase{"CharactersAreGraphemeClusters", "x😀 ", "héllo wörld", " 👍🏽",
                    "x😀 héllo big wörld 👍🏽", QStringLiteral("héllo big wörld")}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PastedEdit, IsEditedComparesWordsNotWhitespace) {
    EXPECT_FALSE(PastedEdit::isEdited(QStringLiteral("Hello  world"), QStringLiteral("Hello world\n")));
    EXPECT_TRUE(PastedEdit::isEdited(QStringLiteral("Hello world"), QStringLiteral("hello world")));
    EXPECT_TRUE(
        PastedEdit::isEdited(QStringLiteral("thanks for the report"), QStringLiteral("thanks so much for the report")));
    // A no-break space separates words just as a plain space does.
    EXPECT_FALSE(PastedEdit::isEdited(QStringLiteral("a\u00a0b"), QStringLiteral("a b")));
}

TEST(PastedSpan, KeepsFortyCharactersOfEachAnchor) {
    // The emoji takes two UTF-16 units but counts as one character, so 39 letters and the emoji
    // make forty. Each anchor keeps the part that touches the paste: the end of the one before,
    // the start of the one after.
    const QString hundred(100, u'a');
    const PastedSpan span(hundred + QStringLiteral("😀"), QStringLiteral("x"), QStringLiteral("😀") + hundred);
    EXPECT_EQ(span.before, QString(39, u'a') + QStringLiteral("😀"));
    EXPECT_EQ(span.after, QStringLiteral("😀") + QString(39, u'a'));
    EXPECT_EQ(PastedSpan(QStringLiteral("short text"), QStringLiteral("x"), {}).before, QStringLiteral("short text"));
}

}  // namespace
}  // namespace quillora
