#include "kit/cleanup/vocabulary_correction.h"

#include <gtest/gtest.h>

namespace quillora {
namespace {

QString keyText(const QStringList& key) { return key.join(QString()); }

TEST(VocabularyCorrection, SoundKeysFollowTheConsonantClasses) {
    const QList<std::pair<const char*, const char*>> latin{
        {"Tarvel", "TRFL"}, {"Slack", "SLK"}, {"Kubernetes", "KPRNTS"}, {"Chicago", "CK"},
        {"science", "SNS"}, {"Papa", "P"},    {"Box", "PKS"},           {"th1s", "TS"}};
    for (const auto& [term, key] : latin) EXPECT_EQ(keyText(VocabularyCorrection::latinKey(term)), key) << term;
    EXPECT_EQ(keyText(VocabularyCorrection::armenianKey(QStringLiteral("Տարվել"))), QStringLiteral("TRFL"));
    EXPECT_EQ(keyText(VocabularyCorrection::armenianKey(QStringLiteral("Սլաք"))), QStringLiteral("SLK"));
}

TEST(VocabularyCorrection, KeepsTermsWithKeysOfThreeOrMoreFirstSpellingFirst) {
    const VocabularyCorrection correction({QStringLiteral(" Slack \n"), QStringLiteral("slack"), QStringLiteral("Papa"),
                                           QStringLiteral("  "), QStringLiteral("Երևան")});
    ASSERT_EQ(correction.terms().size(), 2);
    EXPECT_EQ(correction.terms()[0].text, QStringLiteral("Slack"));
    EXPECT_FALSE(correction.terms()[0].armenian);
    EXPECT_TRUE(correction.terms()[1].armenian);
    EXPECT_EQ(keyText(correction.terms()[1].key), QStringLiteral("երևան"));
}

TEST(VocabularyCorrection, CorrectsTheExamples) {
    const QList<std::tuple<QStringList, const char*, const char*>> cases{
        {{}, "Սլաք", "Սլաք"},
        {{"Papa"}, "Պապա", "Պապա"},
        {{"Slack"}, "Hello Slack 42.", "Hello Slack 42."},
        {{"Slack"}, "Սլաք", "Slack"},
        {{"Slack"}, "Սլաքում", "Slack-ում"},
        {{"Slack"}, "Ես Սլաքում եմ։", "Ես Slack-ում եմ։"},
        {{"Kubernetes"}, "Կուբեռնետեսում եմ", "Kubernetes-ում եմ"},
        {{"Data Lake"}, "մեր դատա լեյքը", "մեր Data Lake-ը"},
        {{"Data Lake"}, "մեր դատա\nլեյքը", "մեր դատա\nլեյքը"},
        {{"Data Lake"}, "մեր դատա, լեյքը", "մեր դատա, լեյքը"},
        {{"Երևան"}, "Էրևանում", "Երևանում"},
        {{"Երևան"}, "երևան", "Երևան"},
        {{"Slack", "Sleek"}, "Սլաք", "Sleek"},
        {{"Slack", "slack"}, "Սլաք", "Slack"},
        // Text already written as a term stays as it is, with or without an ending.
        {{"Հայաստանի"}, "Հայաստանի", "Հայաստանի"},
        {{"Երևան"}, "Երևանին", "Երևանին"},
        {{"Երևան"}, "Երևանում եմ", "Երևանում եմ"},
    };
    for (const auto& [terms, text, expected] : cases)
        EXPECT_EQ(VocabularyCorrection(terms).corrected(QString::fromUtf8(text)), QString::fromUtf8(expected)) << text;
}

TEST(VocabularyCorrection, OverlappingWindowsKeepTheCloserMatch) {
    // "Սլաք Տարվել" holds two one-word windows and one two-word window; the two exact words win
    // over a longer but less close window.
    const VocabularyCorrection correction({QStringLiteral("Slack"), QStringLiteral("Tarvel")});
    EXPECT_EQ(correction.corrected(QStringLiteral("Սլաք Տարվել")), QStringLiteral("Slack Tarvel"));
}

}  // namespace
}  // namespace quillora
