#include "app/intents/intent_host.h"

#include "scripted_intent_host.h"

#include <gtest/gtest.h>

namespace quillora {
namespace {

using test::ScriptedIntentHost;

class StartingADictation : public testing::Test {
protected:
    StartingADictation() {
        host.contexts = {email, project};
        host.choices = {ContextChoice::context(notes), ContextChoice::nothing()};
    }

    ScriptedIntentHost host;
    QUuid notes = QUuid::createUuid();
    Context email = test::makeContext(Context::Group::writing, QStringLiteral("Email"));
    Context project = test::makeContext(Context::Group::project, QStringLiteral("Quillora"));
};

TEST_F(StartingADictation, ChecksReadinessThenBusyThenTheContext) {
    const QUuid deleted = QUuid::createUuid();
    struct Case {
        const char* name;
        std::function<void(ScriptedIntentHost&)> arrange;
        IntentFailure failure;
    };
    const QList<Case> cases{
        {"preparing", [](ScriptedIntentHost& h) { h.readiness.model = Readiness::Model::preparing(0.5); },
         IntentFailure::notReady(QStringLiteral("Preparing the speech model"))},
        {"needs setup, and busy",
         [](ScriptedIntentHost& h) {
             h.readiness.model = Readiness::Model::needsSetup();
             h.busy = true;
         },
         IntentFailure::notReady(QStringLiteral("Set up the speech model"))},
        {"no microphone comes first",
         [](ScriptedIntentHost& h) {
             h.readiness.model = Readiness::Model::preparing(0);
             h.readiness.capabilities.permissions.microphone = false;
         },
         IntentFailure::notReady(QStringLiteral("Allow the microphone"))},
        {"accessibility", [](ScriptedIntentHost& h) { h.readiness.capabilities.shortcutNeedsAccessibility = true; },
         IntentFailure::notReady(QStringLiteral("Allow Accessibility"))},
        {"shortcut", [](ScriptedIntentHost& h) { h.readiness.capabilities.shortcutRegistered = false; },
         IntentFailure::notReady(QStringLiteral("Shortcut unavailable"))},
        // A microphone test or calibration counts although no dictation runs.
        {"busy before a missing context", [](ScriptedIntentHost& h) { h.busy = true; }, IntentFailure::busy()},
    };
    for (const Case& c : cases) {
        ScriptedIntentHost refusing;
        c.arrange(refusing);
        const auto started = refusing.startDictation(deleted, Language::german);
        ASSERT_FALSE(started) << c.name;
        EXPECT_EQ(started.error(), c.failure) << c.name;
        EXPECT_TRUE(refusing.presses.isEmpty()) << c.name;
    }
    const auto started = host.startDictation(deleted, std::nullopt);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), IntentFailure::noSuchContext());
    EXPECT_TRUE(host.presses.isEmpty());
}

TEST_F(StartingADictation, DescribesEachFailureInTheUsersWords) {
    EXPECT_EQ(IntentFailure::notReady(QStringLiteral("Preparing the speech model")).errorDescription(),
              QStringLiteral("Quillora isn’t ready: Preparing the speech model."));
    EXPECT_EQ(IntentFailure::busy().errorDescription(), QStringLiteral("Quillora is already dictating."));
    EXPECT_EQ(IntentFailure::noSuchContext().errorDescription(), QStringLiteral("That context no longer exists."));
    EXPECT_EQ(IntentFailure::noDictation().errorDescription(), QStringLiteral("There is no dictation yet."));
    EXPECT_NE(IntentFailure::notReady(QStringLiteral("a")), IntentFailure::notReady(QStringLiteral("b")));
}

TEST_F(StartingADictation, WithoutAContextLeavesTheChoiceToTheRules) {
    ASSERT_TRUE(host.startDictation(std::nullopt, Language::german));
    ASSERT_EQ(host.presses.size(), 1);
    EXPECT_EQ(host.presses[0], (ScriptedIntentHost::Press{std::nullopt, Language::german}));
}

TEST_F(StartingADictation, AContextReplacesOnlyTheChoiceOfItsGroupForThisDictation) {
    const ContextChoices stored = host.choices;
    ASSERT_TRUE(host.startDictation(project.id, std::nullopt));
    ASSERT_TRUE(host.startDictation(email.id, Language::english));
    ASSERT_EQ(host.presses.size(), 2);
    EXPECT_EQ(host.presses[0].choices,
              (ContextChoices{ContextChoice::context(notes), ContextChoice::context(project.id)}));
    EXPECT_EQ(host.presses[1].choices, (ContextChoices{ContextChoice::context(email.id), ContextChoice::nothing()}));
    EXPECT_EQ(host.presses[1].language, Language::english);
    EXPECT_EQ(host.choices, stored);
}

TEST_F(StartingADictation, AContextThatIsNotChoosableIsNoSuchContext) {
    // A chat, should a host ever list one.
    Context chat = test::makeContext(Context::Group::chat, QStringLiteral("Team"));
    host.contexts.append(chat);
    const auto started = host.startDictation(chat.id, std::nullopt);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), IntentFailure::noSuchContext());
    EXPECT_TRUE(host.presses.isEmpty());
}

TEST_F(StartingADictation, APressTheControllerRefusesIsReportedAsBusyNotAsAStart) {
    host.acceptsPress = false;
    const auto started = host.startDictation(email.id, std::nullopt);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), IntentFailure::busy());
    EXPECT_EQ(host.presses.size(), 1);
}

}  // namespace
}  // namespace quillora
