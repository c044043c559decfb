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
    for (const char* json :
         {R"({"bundleID":"b","title":"t"})", R"({"bundleID":"b","title":"t","address":null,"shownProject":null})"}) {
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

struct StripCase {
    const char* name;
    QString address;
    QString expected;
};

class SituationStripping : public ::testing::TestWithParam<StripCase> {};

TEST_P(SituationStripping, DropsCredentialsQueryFragmentAndIdentifierLikePathParts) {
    const auto& c = GetParam();
    EXPECT_EQ(Situation::stripped(QUrl(c.address)).toString(QUrl::FullyEncoded), c.expected);
}

const QString letters40 = QString(40, u'a');
const QString letters39 = QString(39, u'a');

INSTANTIATE_TEST_SUITE_P(
    Addresses, SituationStripping,
    ::testing::Values(
        StripCase{"CredentialsQueryAndFragmentGoPortAndPathStay", "https://me:secret@example.com:8443/a/b?q=1#top",
                  "https://example.com:8443/a/b"},
        StripCase{"FortyLettersCut", "https://example.com/x/" + letters40 + "/y", "https://example.com/x"},
        StripCase{"ThirtyNineLettersStay", "https://example.com/x/" + letters39 + "/y",
                  "https://example.com/x/" + letters39 + "/y"},
        StripCase{"SixteenWithFourDigitsCut", "https://example.com/p/abcdefghijkl1234/z", "https://example.com/p"},
        StripCase{"SixteenWithThreeDigitsStay", "https://example.com/p/abcdefghijklm123/z",
                  "https://example.com/p/abcdefghijklm123/z"},
        StripCase{"FifteenDigitsStay", "https://example.com/p/123456789012345",
                  "https://example.com/p/123456789012345"},
        StripCase{"OtherScriptsDigitsCount", "https://example.com/p/abcdefghijkl%D9%A1%D9%A2%D9%A3%D9%A4",
                  "https://example.com/p"},
        StripCase{"ADocumentIdentifier", "https://docs.example.com/docs/d/1a2B3c4D5e6F7g8H9i0J/edit?usp=sharing",
                  "https://docs.example.com/docs/d"},
        StripCase{"ACutAtTheFirstPartLeavesTheHost", "https://example.com/" + letters40, "https://example.com"},
        StripCase{"AFileKeepsEverything", "file:///home/me/notes/" + letters40 + ".txt?x=1",
                  "file:///home/me/notes/" + letters40 + ".txt?x=1"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Situation, EveryConstructorStripsButTheStoredFormKeepsWhatWasStored) {
    const FocusedWindow window{QStringLiteral("org.mozilla.firefox"), QStringLiteral("Doc"),
                               QUrl(QStringLiteral("https://user@example.com/d?id=7#h")), QStringLiteral("Quillora")};
    const Situation situation(window);
    EXPECT_EQ(situation.address->toString(QUrl::FullyEncoded), "https://example.com/d");
    EXPECT_EQ(situation.shownProject, "Quillora");
    EXPECT_EQ(Situation(QStringLiteral("b"), QString(), QUrl(QStringLiteral("https://a.b/?q"))).address,
              QUrl(QStringLiteral("https://a.b/")));

    Situation stored;
    stored.bundleID = QStringLiteral("b");
    stored.address = QUrl(QStringLiteral("https://example.com/a?q=1"));
    EXPECT_EQ(Situation::fromJSON(stored.toJSON()), stored);
    EXPECT_EQ(Situation::fromJSON(Situation(QStringLiteral("b"), QStringLiteral("t")).toJSON()),
              Situation(QStringLiteral("b"), QStringLiteral("t")));
    EXPECT_EQ(Situation(QStringLiteral("b"), QStringLiteral("t")).toJSON(), R"({"bundleID":"b","title":"t"})");
}

TEST(Situation, TheHostIsLowerCaseAndOnlyForWebAddresses) {
    const auto host = [](const char* address) {
        return Situation(QStringLiteral("b"), QString(), QUrl(QString::fromUtf8(address))).host();
    };
    EXPECT_EQ(host("https://Mail.Example.COM/inbox"), "mail.example.com");
    EXPECT_EQ(host("file:///home/me/a.txt"), std::nullopt);
    EXPECT_EQ(host("mailto:me@example.com"), std::nullopt);
    EXPECT_EQ(Situation(QStringLiteral("b"), QString()).host(), std::nullopt);
}

}  // namespace
}  // namespace quillora
