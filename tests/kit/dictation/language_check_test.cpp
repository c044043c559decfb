/*
 * Checks how a language is found from recent texts and how such a finding is labelled with its
 * source. LanguageCheck::language works in two stages: the share of letters per script can settle
 * Armenian or Russian at once, and otherwise a recogniser may confirm English. Each Finding
 * carries a bool that is true for an answer from the script and false for one from the recogniser.
 * Where neither stage is sure the result is empty, so callers must handle the absence of an
 * answer.
 */
#include "kit/dictation/language_check.h"

#include "kit/dictation/found_language.h"

#include <gtest/gtest.h>

using namespace quillora;

namespace {

using Finding = LanguageCheck::Finding;

// The three Latin-script samples are long enough to pass the word minimum, so a missing answer for
// French or German comes from the language and not from the length.
const QString english =
    "Could you send me the notes from yesterday's meeting before lunch? I want to check "
    "the numbers again and make sure we agree on the plan for next week.";
const QString french =
    "Pourriez-vous m'envoyer les notes de la réunion d'hier avant le déjeuner ? Je voudrais "
    "vérifier les chiffres et m'assurer que nous sommes d'accord sur le plan.";
const QString german =
    "Könnten Sie mir bitte vor dem Mittagessen die Notizen von der gestrigen Besprechung "
    "schicken? Ich möchte die Zahlen noch einmal prüfen.";
const QString armenian = "Բարև, ինչպե՞ս ես, վաղը կհանդիպենք";
// Ukrainian and Bulgarian are here because the script stage cannot tell Cyrillic languages apart:
// both are expected to come back as Russian.
const QString ukrainian = "Привіт, як справи? Побачимося завтра ввечері.";
const QString bulgarian = "Здравей, как си? Ще се видим утре вечер.";

// Builds runs of one letter so that a case can hit an exact share of the letters. A QChar is a
// single UTF-16 unit, so this only works for characters of the Basic Multilingual Plane.
QString repeated(QChar c, int n) { return QString(n, c); }

}  // namespace

// An empty list, empty strings, digits, punctuation and emoji all hold no letters, so there is no
// total to take a share of and the answer must be empty.
TEST(LanguageCheck, GivesNothingWithoutLetters) {
    const QStringList cases[] = {{}, {"", ""}, {"123 456 789", "!? ... --"}, {"\U0001F600 \U0001F44D 42"}};
    for (const auto& texts : cases)
        EXPECT_EQ(LanguageCheck::language(texts), std::nullopt) << texts.join('|').toStdString();
}

// The script stage has no word minimum, as the two-letter case shows. The 25 % case is split into
// three words on purpose: it meets the recogniser's minimum, so only the mixture of scripts can
// rule it out. In the ligature case each script has 3 of 8 letters, 37.5 %.
TEST(LanguageCheck, AnswersArmenianAndRussianFromTheScriptAlone) {
    const struct {
        QStringList texts;
        std::optional<Finding> expected;
    } cases[] = {
        {{armenian}, Finding{Language::armenian, true}},
        {{"\u0434\u0430"}, Finding{Language::russian, true}},  // two Cyrillic letters, one word
        {{ukrainian}, Finding{Language::russian, true}},
        {{bulgarian}, Finding{Language::russian, true}},
        // 7 Armenian letters of 20 (35 %); 5 of 20 (25 %) is mixed beyond 10 %, so nothing.
        {{repeated(u'\u0561', 7) + " " + repeated(u'a', 13)}, Finding{Language::armenian, true}},
        {{repeated(u'\u0561', 5) + " " + repeated(u'a', 7) + " " + repeated(u'a', 8)}, std::nullopt},
        // Armenian ligatures count as Armenian; both scripts at 30 % or more: Armenian wins.
        {{"\uFB13\uFB14\uFB15 \u0434\u0434\u0434 ab"}, Finding{Language::armenian, true}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LanguageCheck::language(c.texts), c.expected) << c.texts.join('|').toStdString();

    // Letters outside the Basic Multilingual Plane count once each: 3 Armenian of 10 letters.
    EXPECT_EQ(LanguageCheck::language({"\u0561\u0561\u0561 " + QString("\U0001D400").repeated(7)}),
              (Finding{Language::armenian, true}));
}

// The word count is taken over all texts together: "Thanks, see" has two words and would fail
// alone, but with the next text there are eight. A recognised language other than English gives
// nothing.
TEST(LanguageCheck, AsksTheRecogniserOnlyForEnglishInThreeWordsOrMore) {
    EXPECT_EQ(LanguageCheck::language({english}), (Finding{Language::english, false}));
    EXPECT_EQ(LanguageCheck::language({"Thanks, see", "you tomorrow at the office then"}),
              (Finding{Language::english, false}))
        << "texts are joined";
    EXPECT_EQ(LanguageCheck::language({"Thanks again"}), std::nullopt) << "two words are too few";
    EXPECT_EQ(LanguageCheck::language({french}), std::nullopt);
    EXPECT_EQ(LanguageCheck::language({german}), std::nullopt);
}

// Ten texts are passed each time and the first five must have no effect. If they counted, the
// Armenian half would push its share over the limit and the later English or French would not
// decide the result.
TEST(LanguageCheck, ReadsOnlyTheLastFiveTexts) {
    QStringList armenianFirst(5, armenian);
    QStringList englishFirst(5, english);
    EXPECT_EQ(LanguageCheck::language(englishFirst + QStringList(5, armenian)), (Finding{Language::armenian, true}));
    EXPECT_EQ(LanguageCheck::language(armenianFirst + QStringList(5, english)),
              LanguageCheck::language(QStringList(5, english)));
    EXPECT_EQ(LanguageCheck::language(armenianFirst + QStringList(5, french)), std::nullopt);
}

// The raw strings and the order of allSources are both pinned. Reading back is exact, so a
// different capital or an empty string gives no source.
TEST(FoundLanguage, NamesItsSourcesByRawStringAndPhrase) {
    const struct {
        FoundLanguage::Source source;
        const char* raw;
        const char* phrase;
    } cases[] = {
        {FoundLanguage::Source::conversation, "conversation", "in the conversation"},
        {FoundLanguage::Source::chatMemory, "chatMemory", "last used in this chat"},
        {FoundLanguage::Source::nearbyText, "nearbyText", "near the cursor"},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(FoundLanguage::allSources[i], cases[i].source);
        EXPECT_EQ(FoundLanguage::rawValue(cases[i].source), cases[i].raw);
        EXPECT_EQ(FoundLanguage::sourceFromRaw(cases[i].raw), cases[i].source);
        EXPECT_EQ(FoundLanguage::phrase(cases[i].source), cases[i].phrase);
    }
    EXPECT_EQ(FoundLanguage::sourceFromRaw("ChatMemory"), std::nullopt);
    EXPECT_EQ(FoundLanguage::sourceFromRaw(""), std::nullopt);

    // Language, source and the bool all take part in equality, and a language built from its code
    // equals the named constant.
    const FoundLanguage found(Language::french, FoundLanguage::Source::chatMemory, true);
    EXPECT_EQ(found, FoundLanguage(Language{"fr"}, FoundLanguage::Source::chatMemory, true));
    EXPECT_NE(found, FoundLanguage(Language::french, FoundLanguage::Source::chatMemory, false));
    EXPECT_NE(found, FoundLanguage(Language::french, FoundLanguage::Source::nearbyText, true));
}
