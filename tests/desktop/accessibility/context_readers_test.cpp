#include "desktop/accessibility/context_readers.h"

#include "accessibility_suite.h"
#include "context/contexts/context_gathering.h"
#include "context/contexts/dictation_resolver.h"
#include "context/contexts/focused_field.h"
#include "context/contexts/sensitive_apps.h"
#include "desktop/accessibility/ax_support.h"
#include "support/async_test.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace quillora {
namespace {

// The labels under a window, the last `limit` of them, as a chat reader answers its messages.
QStringList lastLabels(ConversationReaders::Reader, const AXNode& window, int limit, std::stop_token) {
    QStringList labels;
    std::function<void(const AXNode&)> walk = [&](const AXNode& node) {
        for (const auto& child : node.children()) {
            if (!child->label().isEmpty()) labels << child->label();
            walk(*child);
        }
    };
    walk(window);
    return labels.mid(std::max<qsizetype>(0, labels.size() - limit));
}

class ContextReadersTest : public test::AccessibilitySuite {
protected:
    static std::optional<FieldText> field() {
        auto reader = FocusedFieldReader::configured();
        return run(reader->read());
    }
};

TEST_F(ContextReadersTest, TheWindowReaderGivesTheTitleAndHandsTheWindowToTheProjectReader) {
    ASSERT_EQ(app().send("title " + test::AccessibilityTestApp::encoded(QStringLiteral("Draft — notes"))), "ok");
    ASSERT_TRUE(app().focus("line"));
    QString projectRootLabel;
    auto reader = FocusedWindowReader::configured([&](const AXNode& window, const QString& bundleID, std::stop_token) {
        projectRootLabel = window.label();
        return std::optional<QString>(bundleID + QStringLiteral(" project"));
    });
    std::optional<FocusedWindow> window;
    ASSERT_TRUE(eventually([&] {
        window = run(reader->read());
        return window && window->title == QStringLiteral("Draft — notes");
    }));
    EXPECT_EQ(window->bundleID, QStringLiteral("quillora-test-app"));
    EXPECT_FALSE(window->document) << "a widget window shows no document";
    EXPECT_EQ(window->appProject, QStringLiteral("quillora-test-app project"));
    EXPECT_EQ(projectRootLabel, QStringLiteral("Draft — notes"));
    EXPECT_FALSE(reader->read(qint32(app().pid()), QStringLiteral("org.keepassxc.keepassxc")));
}

TEST_F(ContextReadersTest, TheFieldReaderCutsFiveHundredTwoHundredAndOneHundredFifty) {
    const QString text = QString(600, u'a') + QString(300, u'b') + QString(400, u'c');
    ASSERT_TRUE(app().setText("line", text));
    ASSERT_TRUE(app().focus("line"));
    ASSERT_TRUE(app().select("line", 600, 300));
    std::optional<FieldText> read;
    ASSERT_TRUE(eventually([&] {
        read = field();
        return read && read->window.selection == FieldRange{600, 900};
    }));
    EXPECT_EQ(read->before, QString(500, u'a'));
    EXPECT_EQ(read->selected, QString(200, u'b'));
    EXPECT_EQ(read->after, QString(150, u'c'));
    EXPECT_EQ(read->window.length, 1300);

    // A caret: nothing selected; the text area counts UTF-16 units as the line edit does.
    ASSERT_TRUE(app().setText("area", QStringLiteral("ab😀cd\nsecond line")));
    ASSERT_TRUE(app().focus("area"));
    ASSERT_TRUE(app().select("area", 4, 0));
    ASSERT_TRUE(eventually([&] {
        read = field();
        return read && read->window.selection == FieldRange{4, 4} && read->after.startsWith(u'c');
    }));
    EXPECT_EQ(read->before, QStringLiteral("ab😀"));
    EXPECT_TRUE(read->selected.isEmpty());
    EXPECT_EQ(read->after, QStringLiteral("cd\nsecond line"));
}

TEST_F(ContextReadersTest, APasswordFieldAButtonOrThisProgramInFrontGiveNoField) {
    for (const char* widget : {"password", "button"}) {
        ASSERT_TRUE(app().focus(widget));
        const bool focused = eventually([&] {
            const auto root = AXSupport::application(*bus(), qint32(app().pid()), 0.3f);
            const auto element =
                root ? AXSupport::element(*bus(), *root, QStringLiteral("AXFocusedUIElement")) : std::nullopt;
            const auto name =
                element ? AXSupport::attribute(*bus(), *element, QStringLiteral("AXTitle")) : std::nullopt;
            return name && (name->toString() == QLatin1String(widget) || name->toString() == QStringLiteral("Send"));
        });
        ASSERT_TRUE(focused) << widget;
        EXPECT_FALSE(field()) << widget;
    }
    const auto own = fixture().createWindow(::getpid(), "quillora");
    fixture().activate(own);
    EXPECT_FALSE(field());
    EXPECT_FALSE(run(FocusedWindowReader::configured()->read()));
    ConversationReader conversation(ContextReaders::messagingTimeout, nullptr, nullptr, lastLabels);
    EXPECT_FALSE(run(conversation.read(ConversationReaders::Reader::messages, QStringLiteral("quillora-test-app"))));
    fixture().forget(own);
    app().focus("line");
}

TEST_F(ContextReadersTest, TheConversationReaderGivesTheLastFiveOfTheApplicationStillInFront) {
    ASSERT_TRUE(app().focus("line"));
    ConversationReader reader(ContextReaders::messagingTimeout, nullptr, nullptr, lastLabels);
    const auto messages = run(reader.read(ConversationReaders::Reader::messages, QStringLiteral("quillora-test-app")));
    ASSERT_TRUE(messages);
    EXPECT_LE(messages->size(), 5);
    EXPECT_EQ(messages->last(), QStringLiteral("Send"));
    EXPECT_FALSE(run(reader.read(ConversationReaders::Reader::messages, QStringLiteral("org.example.Chat"))));
    std::stop_source cancelled;
    cancelled.request_stop();
    EXPECT_FALSE(run(reader.read(ConversationReaders::Reader::messages, QStringLiteral("quillora-test-app"),
                                 cancelled.get_token())));

    // The chat readers themselves find no chat in a widget window: an empty list, not nothing.
    ConversationReader chats(ContextReaders::messagingTimeout);
    EXPECT_EQ(run(chats.read(ConversationReaders::Reader::slack, QStringLiteral("quillora-test-app"))), QStringList{});
}

TEST_F(ContextReadersTest, TheWindowReaderFindsTheProjectAnAgentAppShows) {
    {
        test::AccessibilityTestApp agent(fixture(), QStringLiteral("com.anthropic.claudefordesktop"));
        ASSERT_TRUE(agent.isRunning());
        ASSERT_EQ(agent.send("project " + test::AccessibilityTestApp::encoded(QStringLiteral("Draft, rename session")) +
                             ' ' + test::AccessibilityTestApp::encoded(QStringLiteral("Quillora"))),
                  "ok");
        ASSERT_TRUE(agent.focus("line"));
        std::optional<FocusedWindow> window;
        ASSERT_TRUE(eventually(
            [&] {
                window = run(FocusedWindowReader::configured()->read());
                return window && window->appProject;
            },
            10000));
        EXPECT_EQ(window->bundleID, QStringLiteral("com.anthropic.claudefordesktop"));
        EXPECT_EQ(window->appProject, QStringLiteral("Quillora"));
    }
    app().focus("line");
}

TEST_F(ContextReadersTest, TheApplicationHintIsItsNameWhateverItShows) {
    ASSERT_TRUE(app().focus("line"));
    std::optional<QList<Hint>> hints;
    test::runTask(FrontmostApp().hints(), hints);
    EXPECT_EQ(hints, (QList<Hint>{Hint(QStringLiteral("Test Notes"), Hint::Kind::app)}));
    const auto nameless = fixture().createWindow(1, "nameless");
    fixture().activate(nameless);
    test::runTask(FrontmostApp().hints(), hints);
    EXPECT_EQ(hints, QList<Hint>{});
    fixture().forget(nameless);
    app().focus("line");
}

TEST_F(ContextReadersTest, ATerminalsWindowIsReadButNotItsTextAndAPasswordManagerNotAtAll) {
    {
        test::AccessibilityTestApp terminal(fixture(), QStringLiteral("org.gnome.Terminal"));
        ASSERT_TRUE(terminal.isRunning());
        ASSERT_TRUE(terminal.setText("line", QStringLiteral("ls -la")));
        ASSERT_TRUE(terminal.focus("line"));
        std::optional<FocusedWindow> window;
        ASSERT_TRUE(eventually(
            [&] {
                window = run(FocusedWindowReader::configured()->read());
                return window.has_value();
            },
            10000));
        EXPECT_EQ(window->bundleID, QStringLiteral("com.apple.Terminal"));
        EXPECT_EQ(window->title, QStringLiteral("Test Notes"));
        EXPECT_FALSE(field());
        ConversationReader conversation(ContextReaders::messagingTimeout, nullptr, nullptr, lastLabels);
        EXPECT_FALSE(
            run(conversation.read(ConversationReaders::Reader::messages, QStringLiteral("com.apple.Terminal"))));
    }
    {
        test::AccessibilityTestApp vault(fixture(), QStringLiteral("org.keepassxc.KeePassXC"));
        ASSERT_TRUE(vault.isRunning());
        ASSERT_TRUE(vault.focus("line"));
        EXPECT_FALSE(run(FocusedWindowReader::configured()->read()));
        EXPECT_FALSE(field());
    }
    app().focus("line");
}

QCoro::Task<QList<Hint>> resolveAndGather(DictationResolver resolver, std::optional<DictationResolution>* resolution) {
    auto reading = resolver.resolve([]() -> QCoro::Task<std::optional<FocusedWindow>> {
        auto reader = FocusedWindowReader::configured();
        co_return co_await reader->read();
    });
    *resolution = co_await reading;
    const DictationSettings settings = (*resolution)->resolved.settings;
    SettingsFunction provider = [settings]() -> QCoro::Task<DictationSettings> { co_return settings; };
    auto field = std::make_shared<FocusedField>([]() -> QCoro::Task<std::optional<FieldText>> {
        auto reader = FocusedFieldReader::configured();
        co_return co_await reader->read();
    });
    const ContextRecipe recipe = ContextRecipe::dictation(provider, field);
    auto gathering = recipe.gather();
    co_return co_await gathering;
}

TEST_F(ContextReadersTest, ADictationResolvedThroughTheReadersGetsTheWindowsSituationAndTheTextAroundTheCaret) {
    ASSERT_EQ(app().send("title " + test::AccessibilityTestApp::encoded(QStringLiteral("Weekly notes"))), "ok");
    ASSERT_TRUE(app().setText("line", QStringLiteral("Dear team, the plan is ready")));
    ASSERT_TRUE(app().focus("line"));
    ASSERT_TRUE(app().select("line", 10, 0));

    Context generic;
    generic.id = QUuid::createUuid();
    generic.group = Context::Group::writing;
    generic.name = QStringLiteral("Generic");
    generic.defaultID = QStringLiteral("generic");
    Context notes = generic;
    notes.id = QUuid::createUuid();
    notes.name = QStringLiteral("Notes");
    notes.defaultID.reset();
    notes.rules = {Rule::app(QStringLiteral("quillora-test-app"), true)};
    notes.effects.vocabulary = QList<Term>{Term(QStringLiteral("Quillora"))};
    Capabilities capabilities;
    capabilities.permissions.accessibility = true;
    capabilities.grants.set(Grant::detectFromWindow, true);
    capabilities.grants.set(Grant::readNearbyText, true);
    const DictationResolver resolver(Everywhere{}, ContextStore({generic, notes}, {}), {}, capabilities);

    std::optional<DictationResolution> resolution;
    std::optional<QList<Hint>> hints;
    ASSERT_TRUE(eventually([&] {
        test::runTask(resolveAndGather(resolver, &resolution), hints);
        return hints && hints->size() == 4 && hints->at(2).text == QStringLiteral("Dear team,");
    })) << (hints ? hints->size() : -1);
    const auto situation = resolution->situation();
    ASSERT_TRUE(situation);
    EXPECT_EQ(situation->bundleID, QStringLiteral("quillora-test-app"));
    EXPECT_EQ(situation->title, QStringLiteral("Weekly notes"));
    EXPECT_EQ(resolution->selection.writing.contextID, notes.id);
    EXPECT_EQ(*hints, (QList<Hint>{Hint(QStringLiteral("Quillora"), Hint::Kind::term),
                                   Hint(QStringLiteral("Test Notes"), Hint::Kind::app),
                                   Hint(QStringLiteral("Dear team,"), Hint::Kind::before),
                                   Hint(QStringLiteral("the plan is ready"), Hint::Kind::after)}));
    ASSERT_EQ(app().send("title " + test::AccessibilityTestApp::encoded(QStringLiteral("Test Notes"))), "ok");
}

}  // namespace
}  // namespace quillora
