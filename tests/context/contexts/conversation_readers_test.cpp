#include "context/contexts/conversation_readers.h"

#include "context/contexts/ax_tree.h"
#include "context/contexts/conversation_walk.h"
#include "context/contexts/language_finder.h"

#include <gtest/gtest.h>

namespace quillora {
namespace {

using test::group;
using test::node;
using test::staticText;
using test::Tree;
using test::TreeNode;
using test::withClasses;
using test::withIdentifier;
using test::withSubrole;
using Reader = ConversationReaders::Reader;

Tree window(std::vector<Tree> children) {
    Tree root = node(QStringLiteral("Window"));
    root.children = std::move(children);
    return root;
}

Tree balloonRow(const QString& text) {
    return group({withIdentifier(node(QStringLiteral("TextArea"), text), QStringLiteral("CKBalloonTextView"))});
}

Tree transcript(const QStringList& rows) {
    std::vector<Tree> children;
    for (const QString& row : rows) children.push_back(balloonRow(row));
    Tree list = withIdentifier(group(std::move(children)), QStringLiteral("TranscriptCollectionView"));
    return window({group({list})});
}

QStringList read(Reader reader, Tree tree, int limit = ConversationReaders::messageCount) {
    return ConversationReaders::messages(reader, TreeNode(std::move(tree)), limit);
}

TEST(ConversationReaders, AWindowWithoutChildrenHasNoMessagesForAnyReader) {
    for (const Reader reader : ConversationReaders::allReaders) {
        EXPECT_TRUE(read(reader, window({})).isEmpty()) << ConversationReaders::rawValue(reader).toStdString();
    }
}

TEST(ConversationReaders, MessagesKeepsTheLastFiveRowsThatHaveLetters) {
    QStringList rows;
    for (int i = 1; i <= 12; ++i) rows << (i == 4 || i == 11 ? QStringLiteral("👍🎉") : QStringLiteral("row %1").arg(i));
    EXPECT_EQ(read(Reader::messages, transcript(rows)),
              (QStringList{"row 6", "row 7", "row 8", "row 9", "row 10", "row 12"}.mid(1)));
    EXPECT_TRUE(read(Reader::messages, transcript(rows), 0).isEmpty());
}

TEST(ConversationWalk, TimeStampsAreRecognisedInTheirCommonForms) {
    for (const char* time : {"9:41", "12:05", " 7:30 pm\t", "7:30PM", "7:30 a.m.", "11:15A.M", "3:04 Pm."}) {
        EXPECT_TRUE(ConversationWalk::isTime(QString::fromUtf8(time))) << time;
    }
    for (const char* text : {"12:345", "at 9:41", "9:4", "123:45", "9:41 pmx", "9:41\n"}) {
        EXPECT_FALSE(ConversationWalk::isTime(QString::fromUtf8(text))) << text;
    }
}

TEST(ConversationWalk, MessageTextLeavesOutTimesControlsAndMarkedClasses) {
    Tree message = group({
        staticText(QStringLiteral("Hello")),
        staticText(QStringLiteral("10:42 AM")),
        staticText(QStringLiteral("12:345")),
        node(QStringLiteral("Button"), QStringLiteral("a button that reads like a message")),
        withClasses(group({staticText(QStringLiteral("let x = 1"))}), {QStringLiteral("inlineCODEblock")}),
        withClasses(group({staticText(QStringLiteral("Ann"))}), {QStringLiteral("msg-sender-name")}),
        group({staticText(QStringLiteral("world")), staticText(QString())}),
    });
    ConversationWalk walk;
    EXPECT_EQ(walk.text(TreeNode(window({message}))), QStringLiteral("Hello 12:345 world "));
}

Tree slackItem(const QString& text, QStringList classes = {QStringLiteral("c-virtual_list__item")}) {
    return withClasses(group({staticText(text)}), std::move(classes));
}

TEST(ConversationReaders, SlackReadsListItemsOfTheMessagePaneButNotStickyOnes) {
    Tree pane = withClasses(group({
                                slackItem(QStringLiteral("  first message \n")),
                                slackItem(QStringLiteral("pinned"),
                                          {QStringLiteral("c-virtual_list__item"), QStringLiteral("p-sticky_header")}),
                                slackItem(QStringLiteral("second message")),
                            }),
                            {QStringLiteral("p-message_pane"), QStringLiteral("p-workspace")});
    Tree sidebar = withSubrole(
        group({withClasses(group({slackItem(QStringLiteral("sidebar chat"))}), {QStringLiteral("p-message_pane")})}),
        QStringLiteral("LandmarkComplementary"));
    EXPECT_EQ(read(Reader::slack, window({sidebar, pane})), (QStringList{"first message", "second message"}));
    // A class that only contains the pane's name is not the pane.
    Tree lookalike = withClasses(group({slackItem(QStringLiteral("nope"))}), {QStringLiteral("p-message_pane_x")});
    EXPECT_TRUE(read(Reader::slack, window({lookalike})).isEmpty());
}

TEST(ConversationReaders, DiscordJoinsTheContentsOfEachListItem) {
    Tree item = withClasses(
        group({
            withClasses(group({staticText(QStringLiteral("Ann"))}), {QStringLiteral("username_1")}),
            withClasses(staticText(QStringLiteral("part one")), {QStringLiteral("messageContent_ab")}),
            withClasses(group({staticText(QStringLiteral(" part two "))}), {QStringLiteral("messageContent_cd")}),
        }),
        {QStringLiteral("messageListItem_x1")});
    // The content node is itself a static text: the walk starts below it, so that part is empty.
    EXPECT_EQ(read(Reader::discord, window({group({item})})), (QStringList{" part two"}));
}

TEST(ConversationReaders, WhatsAppAndArticlesReadRowsAndArticles) {
    Tree main = withIdentifier(group({node(QStringLiteral("Row")).add(staticText(QStringLiteral("hi there"))),
                                      node(QStringLiteral("Row")).add(staticText(QStringLiteral("ok")))}),
                               QStringLiteral("main"));
    EXPECT_EQ(read(Reader::whatsapp, window({main})), (QStringList{"hi there", "ok"}));
    Tree article =
        withSubrole(group({staticText(QStringLiteral("Signal message"))}), QStringLiteral("DocumentArticle"));
    Tree navigation = withSubrole(group({article}), QStringLiteral("LandmarkNavigation"));
    EXPECT_EQ(read(Reader::articles, window({navigation, article})), (QStringList{"Signal message"}));
}

Tree filler(int count) {
    std::vector<Tree> children(std::size_t(count), node(QStringLiteral("Group")));
    return group(std::move(children));
}

TEST(ConversationReaders, TheBudgetOf5000NodesCoversTheWholeReading) {
    // 1 filler group + 4999 children = 5000 visits before the pane.
    Tree pane = withClasses(group({slackItem(QStringLiteral("late message"))}), {QStringLiteral("p-message_pane")});
    EXPECT_TRUE(read(Reader::slack, window({filler(4999), pane})).isEmpty());
    EXPECT_EQ(read(Reader::slack, window({filler(4990), pane})), (QStringList{"late message"}));
}

TEST(ConversationReaders, ACancelledReadingStopsWithin100Nodes) {
    std::stop_source stop;
    stop.request_stop();
    Tree pane = withClasses(group({slackItem(QStringLiteral("message"))}), {QStringLiteral("p-message_pane")});
    TreeNode root(window({filler(200), pane}));
    EXPECT_TRUE(ConversationReaders::messages(Reader::slack, root, 5, stop.get_token()).isEmpty());
    EXPECT_LE(root.opened(), 101);
    ConversationWalk walk(5000, stop.get_token());
    (void)walk.first(TreeNode(window({filler(200)})), [](const AXNode&) { return false; });
    EXPECT_EQ(walk.remaining, 0);
}

TEST(ConversationReaders, PicksAReaderByAppThenByWebHost) {
    struct Case {
        const char* bundleID;
        std::optional<QString> host;
        std::optional<Reader> expected;
    };
    const Case cases[] = {
        {"com.apple.MobileSMS", std::nullopt, Reader::messages},
        {"com.tinyspeck.slackmacgap", std::nullopt, Reader::slack},
        {"com.hnc.Discord", std::nullopt, Reader::articles},
        {"org.whispersystems.signal-desktop", QStringLiteral("app.slack.com"), Reader::articles},
        {"org.mozilla.firefox", QStringLiteral("app.slack.com"), Reader::slack},
        {"org.mozilla.firefox", QStringLiteral("discord.com"), Reader::discord},
        {"org.mozilla.firefox", QStringLiteral("ptb.discord.com"), Reader::discord},
        {"org.mozilla.firefox", QStringLiteral("notdiscord.com"), std::nullopt},
        {"org.mozilla.firefox", QStringLiteral("web.whatsapp.com"), Reader::whatsapp},
        {"net.whatsapp.WhatsApp", std::nullopt, std::nullopt},
        {"org.mozilla.firefox", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ConversationReaders::reader(QString::fromUtf8(c.bundleID), c.host), c.expected)
            << c.bundleID << " " << c.host.value_or(QString()).toStdString();
    }
    for (const Reader reader : ConversationReaders::allReaders) {
        EXPECT_EQ(ConversationReaders::readerFromRaw(ConversationReaders::rawValue(reader)), reader);
    }
    EXPECT_EQ(ConversationReaders::readerFromRaw(QStringLiteral("Slack")), std::nullopt);
}

TEST(LanguageFinder, TakesTheConversationThenTheMemoryThenTheNearbyText) {
    const Language german = Language::german;
    const QStringList armenian{QStringLiteral("Բարեւ, ինչպես ես")};
    const QStringList unclear{QStringLiteral("ok"), QStringLiteral("42")};
    const FieldWindow w({4, 4}, 8, {500, 200, 150});
    const FieldText russian(w, QStringLiteral("При"), QStringLiteral("ignored"), QStringLiteral("вет"));

    EXPECT_EQ(LanguageFinder::find(armenian, german, russian),
              FoundLanguage(Language::armenian, FoundLanguage::Source::conversation, true));
    EXPECT_EQ(LanguageFinder::find(unclear, german, russian),
              FoundLanguage(german, FoundLanguage::Source::chatMemory, true));
    EXPECT_EQ(LanguageFinder::find(std::nullopt, std::nullopt, russian),
              FoundLanguage(Language::russian, FoundLanguage::Source::nearbyText, true));
    EXPECT_EQ(LanguageFinder::find(unclear, std::nullopt, std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace quillora
