/*
 * Checks how the difference between a pasted text and its corrected form is read as candidate
 * terms, each with the wording it replaced, or as skipped changes with a reason. The table runs
 * whole readings, with a word test that decides which words are ordinary. The later tests take the
 * steps below that one by one: splitting into words and keys, aligning the two word lists,
 * detecting mixed scripts and asking the word test.
 */
#include "context/learning/term_candidates.h"

#include <QSet>

#include <gtest/gtest.h>

namespace quillora {

// GoogleTest finds this printer by argument-dependent lookup when a comparison fails. That lookup
// passes over an unnamed namespace, so the function has to stand in the namespace of the type
// itself.
void PrintTo(const TermReading& reading, std::ostream* os) {
    *os << "candidates {";
    for (const auto& c : reading.candidates)
        *os << " (" << c.text.toStdString() << " ← " << c.heard.toStdString() << ")";
    *os << " } skipped {";
    for (const auto& s : reading.skipped)
        *os << " (" << s.text.toStdString() << ", " << rawValue(s.reason).toStdString() << ")";
    *os << " }";
}

namespace {

using Reason = TermSkipReason;

struct ReadCase {
    const char* name;
    const char* pasted;
    const char* corrected;
    // Space-separated ordinary words, or "*" for every word.
    const char* ordinary;
    // Candidates come first, skipped changes second, both in text order. A reason that concerns
    // the whole edit, such as a rewrite, carries an empty text.
    TermReading expected;
};

// Builds the test for ordinary words from a case's list. The lookup is case-sensitive, so lists
// are written in lower case: "paris" makes the correction "Paris" ordinary. An empty list makes no
// word ordinary.
TermCandidates::IsWord wordTest(const char* ordinary) {
    const QString list = QString::fromUtf8(ordinary);
    if (list == u"*") return [](const QString&) { return true; };
    // Skipping empty parts keeps an empty list from turning into a set that holds one empty word.
    const auto words = list.split(u' ', Qt::SkipEmptyParts);
    const QSet<QString> set(words.begin(), words.end());
    // The set is captured by value because the returned function outlives this call.
    return [set](const QString& word) { return set.contains(word); };
}

TermReading skippedOnly(std::initializer_list<TermSkipped> skipped) { return {{}, skipped}; }

class TermCandidatesRead : public ::testing::TestWithParam<ReadCase> {};

// Compares the whole reading, so an extra candidate or a missing skip reason fails the case as
// well. A word with a digit or an inner capital stays a candidate even when the word test calls
// everything ordinary; a capital first letter alone does not have that effect.
TEST_P(TermCandidatesRead, ReadsTheEditAsTheRulesSay) {
    const auto& c = GetParam();
    EXPECT_EQ(TermCandidates::read(QString::fromUtf8(c.pasted), QString::fromUtf8(c.corrected), wordTest(c.ordinary)),
              c.expected);
}

// Up to a third of the words may change: three of nine and four of twelve pass, four of nine and
// five of twelve are a rewrite. Short texts get more room, as two of the three words in "call
// doctor smyth" may change. The replacement's words count too: four words for one are a rewrite
// among six words, but merely too long among twelve. Four separate changes are a rewrite even in
// thirty words.
INSTANTIATE_TEST_SUITE_P(
    Edits, TermCandidatesRead,
    ::testing::Values(
        ReadCase{"LetterCaseAloneIsPunctuation", "call kate tomorrow", "call Kate tomorrow", "",
                 skippedOnly({{"", Reason::onlyPunctuation}})},
        ReadCase{"PunctuationAloneChanged", "Hello, world.", "Hello world!", "",
                 skippedOnly({{"", Reason::onlyPunctuation}})},
        ReadCase{"PossessiveEndingIsDropped", "Anna car", "Anna's car", "",
                 skippedOnly({{"", Reason::onlyPunctuation}})},
        ReadCase{"CurlyPossessiveEndingIsDropped", "Anna car", "Anna\u2019s car", "",
                 skippedOnly({{"", Reason::onlyPunctuation}})},
        ReadCase{"IdenticalTexts", "same text", "same text", "", skippedOnly({{"", Reason::onlyPunctuation}})},
        ReadCase{"NoWordsOnEitherSide", "  ", "!? …", "", skippedOnly({{"", Reason::onlyPunctuation}})},
        ReadCase{"AnAddedWord", "meet at noon", "meet at high noon", "",
                 skippedOnly({{"high", Reason::addedOrRemoved}})},
        ReadCase{"FourWordsForOneInTwelveAreTooLong", "we will meet the team at the office on monday for lunch",
                 "we will meet the team at the office on Bob big birthday party for lunch", "",
                 skippedOnly({{"Bob big birthday party", Reason::tooLong}})},
        ReadCase{"FourWordsForOneInSixAreARewrite", "we meet on monday for lunch",
                 "we meet on Bob big birthday party for lunch", "", skippedOnly({{"", Reason::rewrite}})},
        ReadCase{"NineWordsAcceptThreeChangedWords", "one two three four five six seven eight nine",
                 "one Zwei three Vier five Sechs seven eight nine", "*",
                 skippedOnly({{"Zwei", Reason::ordinaryWords},
                              {"Vier", Reason::ordinaryWords},
                              {"Sechs", Reason::ordinaryWords}})},
        ReadCase{"NineWordsRejectFourChangedWords", "one two three four five six seven eight nine",
                 "one Zwei Drei four five Sechs Sieben eight nine", "*", skippedOnly({{"", Reason::rewrite}})},
        ReadCase{"TwelveWordsAcceptFourChangedWords", "a1 a2 a3 a4 a5 a6 a7 a8 a9 a10 a11 a12",
                 "a1 b2 b3 a4 a5 a6 b7 b8 a9 a10 a11 a12", "*",
                 TermReading{{{"b2 b3", "a2 a3"}, {"b7 b8", "a7 a8"}}, {}}},
        ReadCase{"TwelveWordsRejectFiveChangedWords", "a1 a2 a3 a4 a5 a6 a7 a8 a9 a10 a11 a12",
                 "a1 b2 b3 a4 a5 a6 b7 b8 b9 a10 a11 a12", "*", skippedOnly({{"", Reason::rewrite}})},
        ReadCase{"FourSeparateChangesAreARewrite",
                 "w1 w2 w3 w4 w5 w6 w7 w8 w9 w10 w11 w12 w13 w14 w15 w16 w17 w18 w19 w20 w21 w22 w23 w24 w25 w26 w27 "
                 "w28 w29 w30",
                 "w1 x2 w3 w4 w5 w6 w7 x8 w9 w10 w11 w12 w13 w14 x15 w16 w17 w18 w19 w20 w21 w22 w23 w24 x25 w26 w27 "
                 "w28 w29 w30",
                 "*", skippedOnly({{"", Reason::rewrite}})},
        ReadCase{"LatinAndCyrillicInOneWordMix", "meet jon today", "meet J\u043Ehn today", "",
                 skippedOnly({{"J\u043Ehn", Reason::mixedScripts}})},
        ReadCase{"LatinAndCyrillicInTwoWordsDoNotMix", "call jon smith now",
                 "call Jonny \u0421\u043C\u0438\u0440\u043D\u043E\u0432 now", "",
                 TermReading{{{"Jonny \u0421\u043C\u0438\u0440\u043D\u043E\u0432", "jon smith"}}, {}}},
        ReadCase{"InnerCapitalIsTelling", "my eye phone broke", "my iPhone broke", "*",
                 TermReading{{{"iPhone", "eye phone"}}, {}}},
        ReadCase{"DigitsAreTelling", "hello artoo detoo", "hello R2D2", "*",
                 TermReading{{{"R2D2", "artoo detoo"}}, {}}},
        ReadCase{"ACapitalFirstLetterIsNotTelling", "fly to parris", "fly to Paris", "paris",
                 skippedOnly({{"Paris", Reason::ordinaryWords}})},
        ReadCase{"AnUnknownNameIsACandidate", "fly to parris", "fly to Paris", "",
                 TermReading{{{"Paris", "parris"}}, {}}},
        ReadCase{"ASingleDigitIsTooShort", "wait seven minutes", "wait 7 minutes", "",
                 skippedOnly({{"7", Reason::tooShort}})},
        ReadCase{"ARepeatedCorrectionGivesOneCandidate",
                 "please use cube control and then again use cube control for the cluster today",
                 "please use kubectl and then again use Kubectl for the cluster today", "",
                 TermReading{{{"kubectl", "cube control"}}, {}}},
        ReadCase{"SwappedWordsAreAnAdditionAndARemoval", "a b", "b a", "",
                 skippedOnly({{"", Reason::addedOrRemoved}, {"a", Reason::addedOrRemoved}})},
        ReadCase{"OuterPunctuationLeavesTheCandidate", "call doctor smyth", "call Dr. Smith,", "",
                 TermReading{{{"Dr Smith", "doctor smyth"}}, {}}}),
    [](const auto& info) { return std::string(info.param.name); });

// The closing quote has to go before the possessive ending can be seen, as in the first word. The
// lone ellipsis leaves nothing after trimming and gives no word, while the apostrophe and hyphen
// inside words stay. Keys are the same words in lower case, accents included.
TEST(TermCandidates, WordsKeepInnerPunctuationAndDropOuterPunctuationAndPossessives) {
    QStringList texts;
    QStringList keys;
    for (const auto& word : TermCandidates::words(QStringLiteral("«O'Brien’s» co-worker,\n\t(ÉTÉ) … James's"))) {
        texts.append(word.text);
        keys.append(word.key);
    }
    EXPECT_EQ(texts, (QStringList{"O'Brien", "co-worker", "ÉTÉ", "James"}));
    EXPECT_EQ(keys, (QStringList{"o'brien", "co-worker", "été", "james"}));
}

// The two spellings differ as plain strings, four UTF-16 units against five, so the alignment has
// to compare keys by canonical equivalence. Otherwise an accent typed in another form would look
// like a correction.
TEST(TermCandidates, KeysAreEqualUnderCanonicalEquivalence) {
    // é precomposed in one text, e and a combining accent in the other.
    EXPECT_EQ(TermCandidates::changes({QStringLiteral("caf\u00E9")}, {QStringLiteral("cafe\u0301")}),
              std::vector<TermCandidates::Change>{});
    EXPECT_TRUE(TermCandidates::sameKey(QStringLiteral("caf\u00E9"), QStringLiteral("cafe\u0301")));
}

// Either word could be kept here, since "a b" and "b a" share one word in order whichever is
// chosen. Passing over the pasted "a" keeps "b". Each change is a pair of half-open ranges, pasted
// then corrected: the first removes pasted word 0 and inserts nothing, the second inserts
// corrected word 1 after the end of the pasted words.
TEST(TermCandidates, TheTieBreakPassesOverThePastedWordFirst) {
    const std::vector<TermCandidates::Change> expected{{{0, 1}, {0, 0}}, {{2, 2}, {1, 2}}};
    EXPECT_EQ(TermCandidates::changes({"a", "b"}, {"b", "a"}), expected);
}

TEST(TermCandidates, ArmenianAndCyrillicAndLatinAreThreeScripts) {
    EXPECT_FALSE(TermCandidates::mixesScripts(QStringLiteral("Բարեւ")));
    EXPECT_TRUE(TermCandidates::mixesScripts(QStringLiteral("Բarev")));
    // The second letter is the Cyrillic one that looks like a Latin "a", so this pair mixes
    // Armenian with Cyrillic and holds no Latin letter.
    EXPECT_TRUE(TermCandidates::mixesScripts(QStringLiteral("Բ\u0430")));
    // Digits and marks count for no script.
    EXPECT_FALSE(TermCandidates::mixesScripts(QStringLiteral("R2D2")));
    // One Cyrillic letter with a hyphen and a digit is still a single script.
    EXPECT_FALSE(TermCandidates::mixesScripts(QStringLiteral("\u0430-7")));
}

// The key goes to the word test while the candidate keeps the spelling of the correction: "anna"
// is asked about, "Anna" is returned.
TEST(TermCandidates, TheWordTestIsAskedWithLowerCaseWords) {
    QStringList asked;
    const auto isWord = [&](const QString& word) {
        asked.append(word);
        return false;
    };
    const auto candidates = TermCandidates::candidates(QStringLiteral("meet ana"), QStringLiteral("meet Anna"), isWord);
    EXPECT_EQ(candidates, (QList<TermCandidate>{{"Anna", "ana"}}));
    // The exact list also shows that neither the unchanged "meet" nor the replaced "ana" is asked
    // about.
    EXPECT_EQ(asked, QStringList{"anna"});
}

}  // namespace
}  // namespace quillora
