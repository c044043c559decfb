#include "app/pages/page_texts.h"

#include <gtest/gtest.h>

namespace quillora {
namespace {

const QLocale english(QLocale::English, QLocale::UnitedStates);

TEST(PageTexts, CountsListsAndRelativeTimesInTheLocale) {
    EXPECT_EQ(PageTexts::termCount(0, english), "0 terms");
    EXPECT_EQ(PageTexts::termCount(1, english), "1 term");
    EXPECT_EQ(PageTexts::termCount(2, english), "2 terms");
    EXPECT_EQ(PageTexts::listed({"Mail"}, english), "Mail");
    EXPECT_EQ(PageTexts::listed({"Mail", "Outlook"}, english), "Mail and Outlook");
    EXPECT_EQ(PageTexts::listed({"Mail", "Outlook", "Spark"}, english), "Mail, Outlook, and Spark");

    const QDateTime now(QDate(2026, 3, 2), QTime(10, 0), Qt::UTC);
    const struct {
        qint64 secondsAgo;
        const char* numeric;
        const char* named;
    } times[] = {
        {0, "in 0 seconds", "now"},
        {45, "45 seconds ago", "45 seconds ago"},
        {300, "5 minutes ago", "5 minutes ago"},
        {599, "9 minutes ago", "9 minutes ago"},
        {7200, "2 hours ago", "2 hours ago"},
        {86400, "1 day ago", "yesterday"},
        {3 * 86400, "3 days ago", "3 days ago"},
    };
    for (const auto& time : times) {
        const QDateTime at = now.addSecs(-time.secondsAgo);
        EXPECT_EQ(PageTexts::relativeNumeric(at, now, english), time.numeric) << time.secondsAgo;
        EXPECT_EQ(PageTexts::relativeNamed(at, now, english), time.named) << time.secondsAgo;
    }
}

TEST(PageTexts, AbbreviatesTheHomeFolderOnlyAsAWholePrefix) {
    EXPECT_EQ(PageTexts::tildePath("/home/ada", "/home/ada"), "~");
    EXPECT_EQ(PageTexts::tildePath("/home/ada/code", "/home/ada"), "~/code");
    EXPECT_EQ(PageTexts::tildePath("/home/adam/code", "/home/ada"), "/home/adam/code");
    EXPECT_EQ(PageTexts::tildePath("/srv/home/ada", "/home/ada"), "/srv/home/ada");
}

TEST(TextSearch, IgnoresCaseButNotMeaningAcrossTheLocale) {
    const struct {
        const char* pattern;
        const char* text;
        bool found;
    } cases[] = {
        {"slack", "Slack", true},
        {"SLACK", "slack · German", true},
        {"équipe", "ÉQUIPE du lundi", true},
        {"equipe", "Équipe", false},
        {"", "anything", true},
        {"x", "", false},
    };
    for (const auto& test : cases)
        EXPECT_EQ(TextSearch(QString::fromUtf8(test.pattern), english).foundIn(QString::fromUtf8(test.text)),
                  test.found)
            << test.pattern << " in " << test.text;
}

}  // namespace
}  // namespace quillora
