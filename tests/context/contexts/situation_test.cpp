#include "context/contexts/situation.h"

#include <gtest/gtest.h>

namespace quillora {
namespace {

TEST(Situation, ReadsTheStoredObjectAndIgnoresUnknownKeys) {
    const auto situation = Situation::fromJSON(
        R"({"bundleID":"org.gnome.Evolution","title":"Inbox","address":"https://mail.example.com/inbox",)"
        R"("shownProject":"Quillora","extra":[1,2]})");
    ASSERT_TRUE(situation);
    EXPECT_EQ(situation->bundleID, "org.gnome.Evolution");
    EXPECT_EQ(situation->title, "Inbox");
    ASSERT_TRUE(situation->address);
    EXPECT_EQ(situation->address->toString(QUrl::FullyEncoded), "https://mail.example.com/inbox");
    EXPECT_EQ(situation->shownProject, "Quillora");
}

TEST(Situation, KeepsAStoredAddressAsItWasWrittenQueryIncluded) {
    const auto situation =
        Situation::fromJSON(R"({"bundleID":"b","title":"","address":"https://example.com/a%20b?q=1#top"})");
    ASSERT_TRUE(situation);
    EXPECT_EQ(situation->address->toString(QUrl::FullyEncoded), "https://example.com/a%20b?q=1#top");
}

TEST(Situation, ReadsMissingOrNullOptionalKeysAsAbsent) {
    for (const char* json : {R"({"bundleID":"b","title":"t"})",
                             R"({"bundleID":"b","title":"t","address":null,"shownProject":null})"}) {
        const auto situation = Situation::fromJSON(json);
        ASSERT_TRUE(situation) << json;
        EXPECT_FALSE(situation->address) << json;
        EXPECT_FALSE(situation->shownProject) << json;
    }
}

TEST(Situation, RejectsTheWholeObjectWhenARequiredKeyOrTheAddressIsWrong) {
    for (const char* json : {
             "",
             "not json",
             "[]",
             R"({"title":"t"})",
             R"({"bundleID":"b"})",
             R"({"bundleID":null,"title":"t"})",
             R"({"bundleID":"b","title":3})",
             R"({"bundleID":"b","title":"t","address":""})",
             R"({"bundleID":"b","title":"t","address":"https://exa mple.com/"})",
             R"({"bundleID":"b","title":"t","address":7})",
             R"({"bundleID":"b","title":"t","shownProject":false})",
         }) {
        EXPECT_FALSE(Situation::fromJSON(json)) << json;
    }
}

}  // namespace
}  // namespace quillora
