#include "app/intents/intent_link.h"

#include "foundation/diagnostics.h"
#include "scripted_intent_host.h"
#include "support/log_capture.h"
#include "support/mutations.h"

#include <gtest/gtest.h>

namespace quillora {
namespace {

using test::ScriptedIntentHost;

struct LinkCase {
    const char* url;
    std::optional<IntentLink> link;
};

void PrintTo(const LinkCase& linkCase, std::ostream* out) { *out << linkCase.url; }

class IntentLinkParsing : public testing::TestWithParam<LinkCase> {};

TEST_P(IntentLinkParsing, ReadsTheLinkAsWritten) {
    EXPECT_EQ(IntentLink::fromUrl(QString::fromUtf8(GetParam().url)), GetParam().link);
}

const QString de = QStringLiteral("de");

INSTANTIATE_TEST_SUITE_P(
    Links, IntentLinkParsing,
    testing::Values(
        LinkCase{"quillora://dictate", IntentLink::dictate()}, LinkCase{"QUILLORA://DICTATE", IntentLink::dictate()},
        LinkCase{"quillora://dictate?language=de&context=Email", IntentLink::dictate(de, QStringLiteral("Email"))},
        // An empty value counts as absent; only the first item of a name counts.
        LinkCase{"quillora://dictate?language=", IntentLink::dictate()},
        LinkCase{"quillora://dictate?language", IntentLink::dictate()},
        LinkCase{"quillora://dictate?language=&language=de", IntentLink::dictate()},
        LinkCase{"quillora://dictate?language=fr&language=de", IntentLink::dictate(QStringLiteral("fr"))},
        // Item names are compared exactly.
        LinkCase{"quillora://dictate?Language=de", IntentLink::dictate()},
        LinkCase{"quillora://dictate/extra/path?context=Email",
                 IntentLink::dictate(std::nullopt, QStringLiteral("Email"))},
        LinkCase{"quillora://dictate?context=Code%20Review%20%26%20Notes",
                 IntentLink::dictate(std::nullopt, QStringLiteral("Code Review & Notes"))},
        LinkCase{"quillora://dictate?context=a+b", IntentLink::dictate(std::nullopt, QStringLiteral("a+b"))},
        LinkCase{"quillora://user@dictate:99/x#frag?language=de", IntentLink::dictate()},
        LinkCase{"quillora://stop", IntentLink::stop()}, LinkCase{"quillora://stop?language=de", IntentLink::stop()},
        LinkCase{"quillora://Cancel", IntentLink::cancel()}, LinkCase{"quillora://pause", std::nullopt},
        LinkCase{"quillora:dictate", std::nullopt}, LinkCase{"quillora:///dictate", std::nullopt},
        LinkCase{"other://dictate", std::nullopt}, LinkCase{"/home/user/talk.mp3", std::nullopt},
        LinkCase{"", std::nullopt}));

// Links as a hostile page or script might write them: nothing that merely looks like one of the
// three hosts is one, and payloads stay inert text.
INSTANTIATE_TEST_SUITE_P(
    Hostile, IntentLinkParsing,
    testing::Values(
        // The host as written: escapes and look-alike letters are other hosts.
        LinkCase{"quillora://dict%61te", std::nullopt}, LinkCase{"quillora://%73top", std::nullopt},
        LinkCase{"quillora://\xEF\xBC\xA4\xEF\xBC\xA9\xEF\xBC\xA3\xEF\xBC\xB4\xEF\xBC\xA1\xEF\xBC\xB4\xEF\xBC\xA5",
                 std::nullopt},
        LinkCase{"quillora://D\xC4\xB0"
                 "CTATE",
                 std::nullopt},
        LinkCase{"quillora://stop@evil.example", std::nullopt}, LinkCase{"quillora://cancel.", std::nullopt},
        LinkCase{"quillora://[::1]", std::nullopt}, LinkCase{"quillora:dictate?next=quillora://stop", std::nullopt},
        LinkCase{"quillora:\\stop", std::nullopt},
        // Not URLs at all.
        LinkCase{"quillora://dictate:99999999999?language=de", std::nullopt},
        LinkCase{"quillora://dictate%00", std::nullopt}, LinkCase{"quillora://sto\tp", std::nullopt},
        LinkCase{"quillora://stop\n", std::nullopt}, LinkCase{"quillora://dic tate", std::nullopt},
        // Payloads are decoded once and kept as text.
        LinkCase{"quillora://dictate?language=d%65", IntentLink::dictate(de)},
        LinkCase{"quillora://dictate?%6Canguage=de", IntentLink::dictate(de)},
        LinkCase{"quillora://dictate?context=a%26language=de",
                 IntentLink::dictate(std::nullopt, QStringLiteral("a&language=de"))},
        LinkCase{"quillora://dictate?language=de;context=Email",
                 IntentLink::dictate(QStringLiteral("de;context=Email"))},
        LinkCase{"quillora://dictate?context=%2e%2e%2f%2e%2e%2fetc%2fpasswd",
                 IntentLink::dictate(std::nullopt, QStringLiteral("../../etc/passwd"))},
        LinkCase{"quillora://dictate?context=%27%3B%20DROP%20TABLE%20entries%3B--",
                 IntentLink::dictate(std::nullopt, QStringLiteral("'; DROP TABLE entries;--"))},
        LinkCase{"quillora://dictate?language=%00de", IntentLink::dictate(QString(QChar(0)) + de)},
        LinkCase{"quillora://dictate?context=%FF%FE", IntentLink::dictate(std::nullopt, QString(2, QChar(0xFFFD)))},
        LinkCase{"quillora://dictate?language=de#context=Email", IntentLink::dictate(de)},
        LinkCase{"quillora://dictate?&&=x&context&language=de", IntentLink::dictate(de)}));

TEST(IntentLinkHostile, VeryLongLinksParseAsWrittenOrNotAtAll) {
    const QString many(200000, QLatin1Char('a'));
    EXPECT_EQ(IntentLink::fromUrl(QStringLiteral("quillora://dictate?context=") + many),
              IntentLink::dictate(std::nullopt, many));
    EXPECT_EQ(IntentLink::fromUrl(QStringLiteral("quillora://") + many), std::nullopt);
    EXPECT_EQ(IntentLink::fromUrl(QStringLiteral("quillora://stop/") + many), IntentLink::stop());
    QString items = QStringLiteral("quillora://dictate?");
    for (int i = 0; i < 20000; ++i) items += QStringLiteral("language=&");
    EXPECT_EQ(IntentLink::fromUrl(items + QStringLiteral("language=de")), IntentLink::dictate())
        << "only the first item of a name counts";
}

// Whatever the bytes, a link parses or doesn't, and a host carries out at most the one link.
TEST(IntentLinkHostile, MutatedLinksNeverCrashAndActAtMostOnce) {
    const std::string fixture = "quillora://dictate?language=de&context=Email";
    test::forEachMutation(
        fixture, [](test::Mutator& mutator, const std::string& bytes) { return mutator.bytes(bytes); },
        [](const std::string& bytes) {
            ScriptedIntentHost host;
            host.languages = {Language::english, Language::german};
            host.contexts = {test::makeContext(Context::Group::writing, QStringLiteral("Email"))};
            const QString text = QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
            const auto link = IntentLink::fromUrl(text);
            host.openLinks({text});
            EXPECT_EQ(host.calls.size(), link ? 1 : 0) << bytes;
        },
        test::mutationCount(300));
}

class IntentLinkPerforming : public testing::Test {
protected:
    IntentLinkPerforming() {
        host.languages = {Language::english, Language::german};
        host.contexts = {email, project};
    }

    ScriptedIntentHost host;
    Context email = test::makeContext(Context::Group::writing, QStringLiteral("Email"));
    Context project = test::makeContext(Context::Group::project, QStringLiteral("Quillora"));
};

TEST_F(IntentLinkPerforming, MatchesLanguageCodesExactlyAndContextNamesWithoutCase) {
    host.perform(IntentLink::dictate(de, QStringLiteral("email")));
    host.perform(IntentLink::dictate(QStringLiteral("EN"), QStringLiteral("QUILLORA")));
    host.perform(IntentLink::dictate(QStringLiteral("fr"), QStringLiteral("Team chat")));

    ASSERT_EQ(host.presses.size(), 3);
    EXPECT_EQ(host.presses[0].language, Language::german);
    EXPECT_EQ(host.presses[0].choices, (ContextChoices{ContextChoice::context(email.id), ContextChoice::automatic()}));
    // A code outside the user's list, a chat or an unknown name: the usual choice.
    EXPECT_EQ(host.presses[1].language, std::nullopt);
    EXPECT_EQ(host.presses[1].choices,
              (ContextChoices{ContextChoice::automatic(), ContextChoice::context(project.id)}));
    EXPECT_EQ(host.presses[2], (ScriptedIntentHost::Press{std::nullopt, std::nullopt}));
}

TEST_F(IntentLinkPerforming, StopAndCancelReachTheirOperations) {
    host.perform(IntentLink::stop());
    host.perform(IntentLink::cancel());
    host.perform(IntentLink::stop());
    EXPECT_EQ(host.stops, 2);
    EXPECT_EQ(host.cancels, 1);
    EXPECT_TRUE(host.presses.isEmpty());
}

TEST_F(IntentLinkPerforming, RefusedDictateLinksAreLoggedAndChangeNothing) {
    struct Refusal {
        std::function<void(ScriptedIntentHost&)> arrange;
        QString line;
    };
    const QList<Refusal> refusals{
        {[](ScriptedIntentHost& h) { h.busy = true; },
         QStringLiteral("quillora://dictate ignored: Quillora is already dictating.")},
        {[](ScriptedIntentHost& h) { h.readiness.capabilities.permissions.microphone = false; },
         QStringLiteral("quillora://dictate ignored: Quillora isn’t ready: Allow the microphone.")},
        {[](ScriptedIntentHost& h) { h.acceptsPress = false; },
         QStringLiteral("quillora://dictate ignored: Quillora is already dictating.")},
    };
    for (const Refusal& refusal : refusals) {
        ScriptedIntentHost refusing;
        refusal.arrange(refusing);
        test::LogCapture log(Diagnostics::shortcut().categoryName());
        refusing.perform(IntentLink::dictate(de));
        ASSERT_EQ(log.messages().size(), 1) << refusal.line.toStdString();
        EXPECT_EQ(log.messages()[0].text, refusal.line);
        EXPECT_EQ(log.messages()[0].type, QtInfoMsg);
        EXPECT_EQ(refusing.stops + refusing.cancels, 0);
    }
}

TEST_F(IntentLinkPerforming, OpensTheLinksOfARequestInOrderAndIgnoresTheRest) {
    host.openLinks({QStringLiteral("quillora://stop"), QStringLiteral("/tmp/talk.txt"),
                    QStringLiteral("quillora://pause"), QStringLiteral("quillora://dictate?language=de"),
                    QStringLiteral("quillora://cancel")});
    EXPECT_EQ(host.calls, (QStringList{"stop", "press", "cancel"}));
    ASSERT_EQ(host.presses.size(), 1);
    EXPECT_EQ(host.presses[0].language, Language::german);
}

}  // namespace
}  // namespace quillora
