#include "app/pages/settings/grant_texts.h"
#include "app/pages/settings/model_files_texts.h"
#include "kit/models/model_spec.h"

#include <gtest/gtest.h>

namespace quillora {
namespace {

TEST(GrantTexts, WriteDurationsInWholeMinutesAndCountsAsTheyAreAsked) {
    EXPECT_EQ(GrantTexts::words(std::chrono::seconds(60)), "1 minute");
    EXPECT_EQ(GrantTexts::words(std::chrono::seconds(600)), "10 minutes");
    EXPECT_TRUE(GrantTexts::detail(Grant::rereadAfterPaste).startsWith("For 1 minute after pasting, "));
    EXPECT_TRUE(
        GrantTexts::detail(Grant::keepLanguageModelLoaded).endsWith("freed after 10 minutes without a dictation."));
    EXPECT_TRUE(GrantTexts::detail(Grant::learnFromEdits).contains("recent ones after 5 minutes without a dictation."));
    EXPECT_TRUE(GrantTexts::detail(Grant::readConversations).contains("reads the last five messages on screen"));
    EXPECT_TRUE(GrantTexts::detail(Grant::readNearbyText)
                    .startsWith("Reads up to 500 characters before the cursor, 200 selected and 150 after, "));
}

TEST(GrantTexts, UseTypographicQuotesAndNameTheComputer) {
    EXPECT_EQ(GrantTexts::title(Grant::readConversations), QString::fromUtf8("Read a conversation\u2019s language"));
    EXPECT_TRUE(GrantTexts::detail(Grant::modelResolver)
                    .endsWith(QString::fromUtf8("Requires \u201CLocal language model\u201D.")));
    EXPECT_TRUE(GrantTexts::detail(Grant::learnFromEdits)
                    .endsWith(QString::fromUtf8(" Requires \u201CNotice edits after pasting\u201D.")));
    const QString size = ModelSpec::language().size();
    EXPECT_EQ(GrantTexts::summary(Grant::languageModel),
              "Cleans up dictations with a model that runs on this computer (" + size + ").");
    for (const Grant grant : allGrants) {
        for (const QString& text : {GrantTexts::title(grant), GrantTexts::summary(grant), GrantTexts::detail(grant),
                                    GrantTexts::whenOff(grant)}) {
            EXPECT_FALSE(text.isEmpty());
            EXPECT_FALSE(text.contains("Mac")) << text.toStdString();
            EXPECT_FALSE(text.contains('\'')) << text.toStdString();
        }
    }
}

TEST(ModelFileSizes, AreDecimalAndPercentagesTruncate) {
    EXPECT_EQ(fileSize(2'400'000'000), "2.4 GB");
    EXPECT_EQ(fileSize(20'000), "20 kB");
    EXPECT_EQ(truncatedPercent(0.999), 99);
    EXPECT_EQ(truncatedPercent(1.0), 100);
    EXPECT_EQ(truncatedPercent(0.427), 42);
    EXPECT_EQ(truncatedPercent(0), 0);
}

}  // namespace
}  // namespace quillora
