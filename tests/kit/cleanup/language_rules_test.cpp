#include "kit/cleanup/language_rules.h"

#include <gtest/gtest.h>

namespace quillora {
namespace {

TEST(LanguageRules, ArmenianHasItsOwnFullStopAndNoFillers) {
    const LanguageRules rules(Language::armenian);
    EXPECT_FALSE(rules.removesFillers());
    EXPECT_TRUE(rules.commonWords().isEmpty());
    EXPECT_EQ(rules.sentenceEnds().size(), 8);
    EXPECT_TRUE(rules.sentenceEnds().contains(QStringLiteral("\u0589")));
    EXPECT_EQ(rules.locale(), QStringLiteral("hy"));
}

TEST(LanguageRules, LanguagesWithoutAnEntryHaveTheCommonEndsOnly) {
    const LanguageRules korean(Language{QStringLiteral("ko")});
    EXPECT_FALSE(korean.removesFillers());
    EXPECT_TRUE(korean.commonWords().isEmpty());
    EXPECT_EQ(korean.sentenceEnds().size(), 7);
    EXPECT_EQ(korean.locale(), QStringLiteral("ko"));
    EXPECT_EQ(LanguageRules(Language{QStringLiteral("xx")}).locale(), QStringLiteral("en"));
}

TEST(LanguageRules, CommonWordListsHaveTheirSizes) {
    const QList<std::pair<Language, qsizetype>> sizes{
        {Language::english, 69}, {Language::german, 53},     {Language::french, 52},  {Language::spanish, 44},
        {Language::italian, 41}, {Language::portuguese, 44}, {Language::russian, 45}, {Language::japanese, 0}};
    for (const auto& [language, size] : sizes) EXPECT_EQ(LanguageRules(language).commonWords().size(), size);
    EXPECT_TRUE(LanguageRules(Language::french).commonWords().contains(QStringLiteral("c'est")));
}

TEST(LanguageRules, TheEnglishPatternReadsAsWritten) {
    EXPECT_EQ(LanguageRules::fillerPattern(QStringLiteral("en")),
              QStringLiteral("(?<![\\p{L}\\p{N}'’-])(?:[Uu]m+|[Uu]h+|[Ee]rm|[Hh]m+)(?![\\p{L}\\p{N}'’-])"
                             "(?:[ \\t]*(?:,|、|，|…|\\.\\.\\.))?"));
}

struct FillerCase {
    Language language;
    const char* text;
    std::vector<const char*> matches;
};

TEST(LanguageRules, FillersMatchWholeWordsWithTheirPauseMark) {
    const std::vector<FillerCase> cases{
        {Language::english, "um Umm uhh erm hmm", {"um", "Umm", "uhh", "erm", "hmm"}},
        {Language::english, "umbrella drum hum", {}},
        {Language::english, "Hmm-hmm", {}},
        {Language::english, "ERM", {}},
        {Language::english, "Um, so", {"Um,"}},
        {Language::english, "uh\u2026 yes", {"uh\u2026"}},
        {Language::english, "uh ... yes", {"uh ..."}},
        {Language::english, "in um. Next", {"um"}},
        {Language::english, "it's um's", {}},
        {Language::german, "Ähm ähmm Öhm Öh", {"Ähm", "ähmm", "Öhm"}},
        {Language::japanese, "えーと、はい", {"えーと、"}},
        {Language::japanese, "えーーと ええ", {"えーーと"}},
        {Language::japanese, "えーとです", {}},
        {Language::chinese, "呃呃，我", {"呃呃，"}},
        {Language::chinese, "我呃你", {}},
        {Language::russian, "Ээ, мм хм", {"Ээ,", "мм", "хм"}},
    };
    for (const auto& c : cases) {
        const LanguageRules rules(c.language);
        ASSERT_TRUE(rules.removesFillers());
        const QString text = QString::fromUtf8(c.text);
        QStringList found;
        for (const auto& match : rules.fillers()->allMatches(text)) found << match.captured(text);
        QStringList expected;
        for (const char* m : c.matches) expected << QString::fromUtf8(m);
        EXPECT_EQ(found, expected) << c.text;
    }
}

}  // namespace
}  // namespace quillora
