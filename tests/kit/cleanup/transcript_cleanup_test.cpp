#include "kit/cleanup/transcript_cleanup.h"

#include <gtest/gtest.h>

namespace quillora {
namespace {

using namespace TranscriptCleanup;

TEST(TranscriptCleanup, ShapesLinesAndCommits) {
    const QList<std::tuple<TextForm, QString, QString>> cases{
        {TextForm::commit, "Fix the parser. It crashed on empty input.", "Fix the parser\n\nIt crashed on empty input."},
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
    EXPECT_EQ(fitted(QStringLiteral("你好"), QStringLiteral("我说"), QStringLiteral("他"), chinese), QStringLiteral("你好"));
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
