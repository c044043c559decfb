#include <gtest/gtest.h>

#include <unistd.h>

#include "accessibility_suite.h"
#include "context/contexts/sensitive_apps.h"
#include "desktop/accessibility/ax_support.h"
#include "desktop/accessibility/context_readers.h"
#include "support/async_test.h"

namespace quillora {
namespace {

// The labels under a window, the last `limit` of them, as a chat reader answers its messages.
QStringList lastLabels(const AXNode& window, int limit) {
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
    template <typename T>
    static std::optional<T> run(QCoro::Task<std::optional<T>> task) {
        std::optional<std::optional<T>> result;
        test::runTask(std::move(task), result);
        return result.value_or(std::nullopt);
    }
    static std::optional<FieldText> field() {
        auto reader = FocusedFieldReader::configured();
        return run(reader->read());
    }
};

TEST_F(ContextReadersTest, TheWindowReaderGivesTheTitleAndHandsTheWindowToTheProjectReader) {
    ASSERT_EQ(app().send("title " + test::AccessibilityTestApp::encoded(QStringLiteral("Draft — notes"))), "ok");
    ASSERT_TRUE(app().focus("line"));
    QString projectRootLabel;
    auto reader = FocusedWindowReader::configured([&](const AXNode& window, const QString& bundleID) {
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
            const auto element = root ? AXSupport::element(*bus(), *root, QStringLiteral("AXFocusedUIElement")) : std::nullopt;
            const auto name = element ? AXSupport::attribute(*bus(), *element, QStringLiteral("AXTitle")) : std::nullopt;
            return name && (name->toString() == QLatin1String(widget) || name->toString() == QStringLiteral("Send"));
        });
        ASSERT_TRUE(focused) << widget;
        EXPECT_FALSE(field()) << widget;
    }
    const auto own = fixture().createWindow(::getpid(), "quillora");
    fixture().activate(own);
    EXPECT_FALSE(field());
    EXPECT_FALSE(run(FocusedWindowReader::configured()->read()));
    ConversationReader conversation(ContextReaders::messagingTimeout);
    EXPECT_FALSE(run(conversation.read(lastLabels, QStringLiteral("quillora-test-app"))));
    fixture().forget(own);
    app().focus("line");
}

TEST_F(ContextReadersTest, TheConversationReaderGivesTheLastFiveOfTheApplicationStillInFront) {
    ASSERT_TRUE(app().focus("line"));
    ConversationReader reader(ContextReaders::messagingTimeout);
    const auto messages = run(reader.read(lastLabels, QStringLiteral("quillora-test-app")));
    ASSERT_TRUE(messages);
    EXPECT_LE(messages->size(), 5);
    EXPECT_EQ(messages->last(), QStringLiteral("Send"));
    EXPECT_FALSE(run(reader.read(lastLabels, QStringLiteral("org.example.Chat"))));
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
        ASSERT_TRUE(eventually([&] {
            window = run(FocusedWindowReader::configured()->read());
            return window.has_value();
        }, 10000));
        EXPECT_EQ(window->bundleID, QStringLiteral("com.apple.Terminal"));
        EXPECT_EQ(window->title, QStringLiteral("Test Notes"));
        EXPECT_FALSE(field());
        ConversationReader conversation(ContextReaders::messagingTimeout);
        EXPECT_FALSE(run(conversation.read(lastLabels, QStringLiteral("com.apple.Terminal"))));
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

}  // namespace
}  // namespace quillora
