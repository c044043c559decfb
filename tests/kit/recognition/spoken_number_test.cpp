/*
 * Follows a spoken number through the questions asked about it: whether the feature is on, whether
 * a piece of text may begin a number, which words come after the number, and whether a later text
 * goes on with those words. Words are compared in lower case without digits or punctuation, so the
 * lists expected here look unlike the input.
 */
#include "kit/recognition/spoken_number.h"

#include "foundation/defaults.h"

#include <gtest/gtest.h>

using namespace quillora;

TEST(SpokenNumber, IsOnUnlessABooleanFalseIsStored) {
    auto defaults = Defaults::inMemory();
    EXPECT_TRUE(SpokenNumber::isOn(*defaults));
    defaults->set(SpokenNumber::settingKey, false);
    EXPECT_FALSE(SpokenNumber::isOn(*defaults));
    defaults->set(SpokenNumber::settingKey, true);
    EXPECT_TRUE(SpokenNumber::isOn(*defaults));
    // Neither the text "false" nor the number 0 is a boolean, so both leave the setting at its
    // default, on.
    defaults->set(SpokenNumber::settingKey, QStringLiteral("false"));
    EXPECT_TRUE(SpokenNumber::isOn(*defaults));
    defaults->set(SpokenNumber::settingKey, 0);
    EXPECT_TRUE(SpokenNumber::isOn(*defaults));
}

TEST(SpokenNumber, MayStartOnlyAWordThatBeginsAfterAWordBoundary) {
    struct Case {
        QString piece;
        QString before;
        bool mayStart;
    };
    // "ty" after "twen" is inside a word and is refused, while a bracket, a space or the very
    // beginning is a boundary. A digit at the end of the text before refuses the piece even when
    // it starts with a space, as with " five" after "2".
    const std::vector<Case> cases{
        {" twenty", "I have", true}, {"ty", "twen", false}, {" five", "2", false},
        {",", "I have", false},      {"twenty", "", true},  {" ", "I", false},
        {"five", "(", true},         {"five", "I ", true},  {" fünf", "Ich habe", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE((c.piece + QStringLiteral(" after ") + c.before).toStdString());
        EXPECT_EQ(SpokenNumber::mayStart(c.piece, c.before), c.mayStart);
    }
}

TEST(SpokenNumber, WordsAfterNumberTakesTheLongestStartThatIsWhollyANumber) {
    struct Case {
        const char* name;
        Language language;
        QString text;
        std::optional<QStringList> after;
    };
    // An empty list and no value differ: "three." is a number with nothing after it, "one apple"
    // has no number at all. A start has to be a number up to the end of its word, which is why
    // "twentyish" and "zweifel" give nothing although twenty and zwei are inside.
    const std::vector<Case> cases{
        {"two words of a number", Language::english, "twenty five dollars", QStringList{"dollars"}},
        {"a lone one stays a word", Language::english, "one apple", std::nullopt},
        {"one hundred is a number", Language::english, "one hundred apples", QStringList{"apples"}},
        {"no number at the start", Language::english, "hello there", std::nullopt},
        {"a number that only partly parses stays words", Language::english, "twentyish people", std::nullopt},
        {"hyphenated numbers", Language::english, "Twenty-five, apples!", QStringList{"apples"}},
        {"the number ends the text", Language::english, "three.", QStringList{}},
        {"a number word later in the text", Language::english, "I have five", std::nullopt},
        {"German", Language::german, "fünfundzwanzig Euro", QStringList{"euro"}},
        {"German in two words", Language::german, "zwei hundert Meter weit", QStringList{"meter", "weit"}},
        {"German partial parse", Language::german, "zweifel haben", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SpokenNumber::wordsAfterNumber(c.text, c.language), c.after);
    }
}

TEST(SpokenNumber, ContinuesWhenTheFirstWordAgreesWithOneOfThreeExpected) {
    struct Case {
        QString text;
        QStringList expected;
        bool continues;
    };
    // Text without a word can't disagree yet, so a lone full stop continues even with nothing
    // expected. Otherwise the first three expected words count: "dollars" matches in third place
    // but not in fourth. The singular "dollar" also agrees with "dollars".
    const std::vector<Case> cases{
        {" dollars.", {"dollars"}, true},
        {" euros", {"dollars", "and"}, false},
        {".", {"dollars"}, true},
        {".", {}, true},
        {" dollar", {"dollars"}, true},
        {" dollars", {}, false},
        {" dollars", {"five", "and", "a", "dollars"}, false},
        {" dollars", {"five", "and", "dollars"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(SpokenNumber::continues(c.text, c.expected), c.continues);
    }
}

TEST(SpokenNumber, WordsDropDigitsPunctuationAndSymbols) {
    EXPECT_EQ(SpokenNumber::words(QStringLiteral("Twenty-five, 25 apples!")),
              (QStringList{"twenty", "five", "apples"}));
    EXPECT_EQ(SpokenNumber::words(QStringLiteral("  $5 — ÄPFEL\n")), (QStringList{"äpfel"}));
}
