#include "kit/cleanup/transcript_cleanup.h"

#include <gtest/gtest.h>

#include <random>

namespace quillora {
namespace {

using namespace TranscriptCleanup;

TEST(TranscriptCleanup, ShapesLinesAndCommits) {
    const QList<std::tuple<TextForm, QString, QString>> cases{
        {TextForm::commit, "Fix the parser. It crashed on empty input.",
         "Fix the parser\n\nIt crashed on empty input."},
        {TextForm::commit, "Why does it fail? It reads past the end.", "Why does it fail?\n\nIt reads past the end."},
        {TextForm::commit, "  Add tests.  ", "Add tests"},
        {TextForm::commit, "Wait... then go.", "Wait...\n\nthen go."},
        {TextForm::line, "Hello.", "Hello"},
        {TextForm::line, "Done..", "Done.."},
        {TextForm::line, "  One. Two.  ", "  One. Two.  "},
        {TextForm::line, "Wait... what", "Wait... what"},
        {TextForm::line, "First\nSecond.", "First\nSecond."},
        {TextForm::commit, " First\nSecond. ", " First\nSecond. "},
        {TextForm::line, "", ""},
    };
    for (const auto& [form, text, expected] : cases) EXPECT_EQ(shaped(text, form), expected) << text.toStdString();
}

TEST(TranscriptCleanup, SplicesSpacingMarksAndCapitals) {
    const LanguageRules english(Language::english);
    const QList<std::tuple<QString, QString, QString>> cases{
        {"", ", we should go", "We should go"},
        {"I think,", ". Then we left", "I think. Then we left"},
        {"Well,", ", yes", "Well, yes"},
        {"It works", ", right", "It works, right"},
        {"", "iPhone sales", "iPhone sales"},
        {"", "sales rose", "Sales rose"},
        {"Done\n", "and then", "Done\nAnd then"},
        {"Done.\n\n", "", "Done."},
        {"Done.", "", "Done."},
        {"", "\n\nhello", "Hello"},
        {"We went ", " home", "We went home"},
        {"我", "你", "我你"},
    };
    for (const auto& [left, right, expected] : cases)
        EXPECT_EQ(joined(left, right, english), expected) << left.toStdString() << "|" << right.toStdString();
}

TEST(TranscriptCleanup, RemovesFillersOnIcu) {
    const QList<std::tuple<Language, QString, QString>> cases{
        {Language::english, "Um, can you write me a haiku?", "Can you write me a haiku?"},
        {Language::english, "I guess it's, um, not ready yet.", "I guess it's, not ready yet."},
        {Language::english, "So uh we left. Uh, then we came back.", "So we left. Then we came back."},
        {Language::english, "It was, uh. Fine", "It was. Fine"},
        {Language::english, "The umbrella is hmm red", "The umbrella is red"},
        {Language::english, "Hmm-hmm, ERM", "Hmm-hmm, ERM"},
        {Language::english, "um", ""},
        {Language::german, "Öh, das ist ähm gut", "Öh, das ist gut"},
        {Language::japanese, "えーと、今日は", "今日は"},
        {Language::japanese, "えーとです", "えーとです"},
        {Language::chinese, "呃呃，我们走吧", "我们走吧"},
        {Language::chinese, "我呃你", "我呃你"},
        {Language::armenian, "Էմ, բարև", "Էմ, բարև"},
    };
    for (const auto& [language, text, expected] : cases)
        EXPECT_EQ(removingFillers(text, LanguageRules(language)), expected) << text.toStdString();
}

// Filler removal as a sequence of single removals, each joining the whole text again: slow, but
// plainly what the one-pass removal must give.
QString removingFillersOneByOne(const QString& text, const LanguageRules& rules) {
    const UnicodeText::Regex* fillers = rules.fillers();
    if (!fillers) return text;
    QString current = text;
    while (const auto match = fillers->firstMatch(current)) {
        if (match->end <= match->start) break;
        current = joined(current.left(match->start), current.mid(match->end), rules);
    }
    return current;
}

TEST(TranscriptCleanup, RemovingFillersInOnePassGivesWhatOneByOneRemovalGives) {
    const QList<std::tuple<Language, QString, QString>> cases{
        // At the start and the end, alone and in runs.
        {Language::english, "um um um", ""},
        {Language::english, "um, uh, so we left", "So we left"},
        {Language::english, "we left um", "we left"},
        {Language::english, "we left, um...", "we left,"},
        {Language::english, "we left\n\num\n", "we left\n\n\n"},
        {Language::english, "\n\num\nhello", "\n\n\nhello"},
        {Language::english, "um\n\nhello", "Hello"},
        // Marks after a filler, and a pause before one that ends a sentence.
        {Language::english, "It works, um. Then um , we go", "It works. Then we go"},
        {Language::english, "Yes; um! no", "Yes! No"},
        {Language::english, "Wait, um… really", "Wait, really"},
        {Language::english, "so \t um \t , fine", "so fine"},
        // Words that only hold a filler, apostrophes and hyphens stay.
        {Language::english, "umm's um-ish hmmm'", "umm's um-ish hmmm'"},
        {Language::english, "mum um hum", "mum hum"},
        // Combining marks and emoji around fillers.
        {Language::english, "cafe\u0301 um ok", "cafe\u0301 ok"},
        {Language::english, "um\u0301 yes", "\u0301 yes"},
        {Language::english, "\U0001F44D um \U0001F468\u200D\U0001F469\u200D\U0001F467 uh \U0001F1E9\U0001F1EA",
         "\U0001F44D \U0001F468\u200D\U0001F469\u200D\U0001F467 \U0001F1E9\U0001F1EA"},
        // Capitals after a sentence end, in the language's own case rules.
        {Language::english, "Done. um iPhone works. uh über", "Done. iPhone works. Über"},
        {Language::german, "Fertig. ähm straße", "Fertig. Straße"},
        {Language::english, "Um", ""},
        {Language::english, "UM, yes", "UM, yes"},
        // Scripts written without spaces, where a removal can make a new filler.
        {Language::japanese, "、え えっと、ーと、今日", "、今日"},
        {Language::japanese, "、え えっと、ーと今日", "、えーと今日"},
        {Language::chinese, "好 呃 呃，走", "好呃，走"},
        {Language::russian, "Ээ, ну эм хорошо", "Ну хорошо"},
    };
    for (const auto& [language, text, expected] : cases) {
        const LanguageRules rules(language);
        const QString reference = removingFillersOneByOne(text, rules);
        EXPECT_EQ(removingFillers(text, rules), reference) << text.toStdString();
        EXPECT_EQ(reference, expected) << text.toStdString();
    }

    // Texts made of the pieces that matter to a join, in every language with fillers.
    const QStringList pieces{"um",     "Um",         "uh",
                             "hmm",    "erm",        "ähm",
                             "Öhm",    "euh",        "hum",
                             "ehm",    "mm",         "hã",
                             "ahn",    "эм",         "Ээ",
                             "хм",     "えーと",     "えっと",
                             "あのー", "ー",         "と",
                             "呃",     "好",         "今日",
                             "so",     "We",         "ß",
                             "i",      "é",          "e\u0301",
                             "\u0301", "\U0001F44D", "\U0001F1E9\U0001F1EA",
                             "\u200D", "1",          "'",
                             "\u2019", "-",          ",",
                             ".",      "...",        "…",
                             "!",      "?",          ";",
                             ":",      "、",         "，",
                             "。",     " ",          " ",
                             "  ",     "\t",         "\n",
                             "\r\n",   "\u2028"};
    std::mt19937 random(20261216);
    std::uniform_int_distribution<qsizetype> piece(0, pieces.size() - 1);
    std::uniform_int_distribution<int> length(1, 24);
    for (const Language& language :
         {Language::english, Language::german, Language::french, Language::spanish, Language::italian,
          Language::portuguese, Language::russian, Language::japanese, Language::chinese}) {
        const LanguageRules rules(language);
        for (int n = 0; n < 1500; ++n) {
            QString text;
            for (int i = length(random); i > 0; --i) text += pieces[piece(random)];
            ASSERT_EQ(removingFillers(text, rules), removingFillersOneByOne(text, rules))
                << language.code.toStdString() << ": " << text.toStdString();
        }
    }
}

TEST(TranscriptCleanup, FillersFarApartInALongTextAreAllRemoved) {
    const LanguageRules english(Language::english);
    QString text;
    QString expected;
    for (int i = 0; i < 400; ++i) {
        const QString words = QString(QStringLiteral("word ")).repeated(i % 7 == 0 ? 300 : 3);
        text += words + QStringLiteral("um, ");
        expected += words;
    }
    text += QStringLiteral("end");
    expected += QStringLiteral("end");
    EXPECT_EQ(removingFillers(text, english), expected);
}

TEST(TranscriptCleanup, FitsInsertedTextToTheCaret) {
    const LanguageRules english(Language::english);
    const LanguageRules chinese(Language::chinese);
    const QList<std::tuple<QString, QString, QString, QString>> cases{
        {"The build passed", "and ", "", "the build passed"},
        {"The build passed", "Done.", "", " The build passed"},
        {"The build passed", "- ", "", "The build passed"},
        {"The build passed", "1) ", "", "The build passed"},
        {"The build passed", "Notes:\n1) ", "", "The build passed"},
        {"Fixed it.", "", ",", "Fixed it"},
        {"Fixed it.", "", "Then", "Fixed it. "},
        {"Fixed it..", "", ".", "Fixed it.."},
        {"The plan", "\"", "", "the plan"},
        {"The plan", "say \"", "", "the plan"},
        {"The plan", "said\"", "", " the plan"},
        {"It’s fine", "and", "", " it’s fine"},
        {"NASA called", "and ", "", "NASA called"},
        {"Paris is", "and ", "", "Paris is"},
        {"", "and ", "x", ""},
    };
    for (const auto& [text, before, after, expected] : cases)
        EXPECT_EQ(fitted(text, before, after, english), expected) << text.toStdString() << "|" << before.toStdString();
    EXPECT_EQ(fitted(QStringLiteral("你好"), QStringLiteral("我说"), QStringLiteral("他"), chinese),
              QStringLiteral("你好"));
}

TEST(TranscriptCleanup, TellsScriptsWrittenWithoutSpaces) {
    for (const char* joining : {"我", "か", "カ", "ｶ", "ก", "\u3005", "𠀀"})
        EXPECT_TRUE(joinsWithoutSpaces(QString::fromUtf8(joining))) << joining;
    for (const char* spaced : {"A", "。", "\u3007", "1", "Ա", ""})
        EXPECT_FALSE(joinsWithoutSpaces(QString::fromUtf8(spaced))) << spaced;
}

TEST(TranscriptCleanup, TextFormsHaveRawValuesAndLabels) {
    EXPECT_EQ(rawValue(TextForm::commit), QStringLiteral("commit"));
    EXPECT_EQ(textFormFromRaw(QStringLiteral("line")), TextForm::line);
    EXPECT_EQ(textFormFromRaw(QStringLiteral("Line")), std::nullopt);
    EXPECT_EQ(label(TextForm::line), QStringLiteral("Single line, no final period"));
    EXPECT_EQ(allTextForms(), (QList<TextForm>{TextForm::line, TextForm::commit}));
}

}  // namespace
}  // namespace quillora
