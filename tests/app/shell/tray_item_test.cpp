// The tray item through a dictation, as a desktop's panel sees it over the bus. The application side
// runs in a child process: Qt decides once per process, at its first tray icon, whether a panel is
// there to register with.
#include "../controller/controller_fixture.h"
#include "app/capture/capture_model.h"
#include "app/controller/app_controller_shell.h"
#include "app/models/menu_status.h"
#include "app/shell/app_delegate.h"
#include "app/shell/tray_menu.h"
#include "support/crash_child.h"
#include "support/private_bus.h"
#include "support/pulse_fixture.h"
#include "support/status_notifier_watcher.h"
#include "support/temp_folder.h"
#include "support/wait_until.h"
#include "tray_reading.h"

#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QFile>
#include <QQmlEngine>

#include <cstdio>

namespace quillora {
namespace {

using test::waitUntil;

constexpr const char* busVariable = "QUILLORA_TRAY_TEST_BUS";
constexpr const char* stepsVariable = "QUILLORA_TRAY_TEST_STEPS";

void say(const char* line) {
    std::printf("%s\n", line);
    std::fflush(stdout);
}

// The application's side: a ready controller with a private sound server's microphone and the
// shell around it; it records when the test asks and reports each state it reaches.
class TrayItemChild : public test::ControllerFixture {};

TEST_F(TrayItemChild, DISABLED_FollowsTheDictation) {
    const QString steps = qEnvironmentVariable(stepsVariable);
    ASSERT_FALSE(steps.isEmpty());
    qputenv("DBUS_SESSION_BUS_ADDRESS", qgetenv(busVariable));
    ASSERT_TRUE(QDBusConnection::sessionBus().isConnected());
    QString problem;
    const auto pulse = test::PulseFixture::start(&problem);
    ASSERT_TRUE(pulse) << problem.toStdString();
    speech.install(AppPaths::support());
    desktop.accessibility = true;

    auto& app = make();
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/"));
    QGuiApplication::setQuitOnLastWindowClosed(false);
    AppDelegate delegate(shellParts(app), engine);
    delegate.quit = [] {};
    delegate.launch(nullptr);
    ASSERT_TRUE(waitUntil([&] { return !app.captureModel().microphones().empty(); }));
    ASSERT_TRUE(prepared());
    app.setupCommands().refreshPermissions();
    ASSERT_TRUE(waitUntil([&] { return app.dictationModel().session().state() == DictationState::ready; }));
    say("ready");

    ASSERT_TRUE(waitUntil([&] { return QFile::exists(steps + QStringLiteral("/record")); }));
    app.dictationCommands().beginRecording();
    ASSERT_TRUE(waitUntil([&] { return app.dictationModel().session().state() == DictationState::recording; }));
    say("recording");

    // The test cancels from the tray's menu.
    ASSERT_TRUE(waitUntil([&] {
        return !app.dictationModel().busy() && app.dictationModel().session().state() == DictationState::ready;
    }));
    say("cancelled");
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(steps + QStringLiteral("/done")); }));
}

TEST(TrayItemOnTheBus, ItsGlyphTooltipAndMenuFollowTheDictation) {
    test::PrivateBus bus;
    ASSERT_TRUE(bus.isRunning());
    test::StatusNotifierWatcher tray(bus);
    ASSERT_TRUE(tray.isReady());
    test::TempFolder steps;
    QProcessEnvironment environment;
    environment.insert(QString::fromLatin1(busVariable), bus.address());
    environment.insert(QString::fromLatin1(stepsVariable), steps.path());
    test::CrashChild child(QStringLiteral("TrayItemChild.DISABLED_FollowsTheDictation"), environment);
    // The child's lines are read with this process's loop turning: the watcher answers the child.
    const auto reached = [&](const QString& wanted) {
        bool seen = false;
        return waitUntil([&] {
            seen = seen || child.waitFor([&](const QString& line) { return line.startsWith(wanted); },
                                         std::chrono::milliseconds(0));
            return seen;
        });
    };
    const auto step = [&](const char* name) {
        QFile file(steps.filePath(QString::fromLatin1(name)));
        return file.open(QIODevice::WriteOnly);
    };
    ASSERT_TRUE(reached(QStringLiteral("ready")))
        << child.lines().join(u'\n').toStdString() << child.errors().toStdString();
    ASSERT_EQ(tray.items().size(), 1);
    const test::StatusNotifierWatcher::Item item = tray.items().front();
    const QString sni = QStringLiteral("org.kde.StatusNotifierItem");
    const QString path = tray.property(item, sni, QStringLiteral("Menu")).value<QDBusObjectPath>().path();
    ASSERT_FALSE(path.isEmpty());

    // The glyph at every size sent, and the tooltip, of a state.
    const auto shows = [&](DictationState state) {
        const MenuBarIcon expected = MenuBarIcon::of(state);
        const QIcon glyph = TrayMenu::icon(expected);
        return waitUntil(
            [&] {
                const QList<QImage> icon =
                    test::images(tray.property(item, sni, QStringLiteral("IconPixmap")).value<QDBusArgument>());
                if (icon.isEmpty()) return false;
                for (const QImage& image : icon)
                    if (test::differingAlpha(image, glyph) != 0) return false;
                return test::toolTipTitle(tray.property(item, sni, QStringLiteral("ToolTip")).value<QDBusArgument>()) ==
                       expected.accessibilityLabel;
            },
            std::chrono::seconds(20));
    };
    const auto menu = [&] {
        std::optional<test::MenuNode> layout = test::menuLayout(tray, item, path);
        return layout ? *layout : test::MenuNode();
    };

    EXPECT_TRUE(shows(DictationState::ready));
    QStringList titles = menu().visibleTitles();
    ASSERT_FALSE(titles.isEmpty());
    EXPECT_TRUE(titles.front().startsWith(QStringLiteral("Ready · "))) << titles.front().toStdString();
    EXPECT_EQ(titles.mid(1, 1), QStringList{QStringLiteral("—")}) << "nothing to stop or cancel";

    ASSERT_TRUE(step("record"));
    ASSERT_TRUE(reached(QStringLiteral("recording")));
    EXPECT_TRUE(shows(DictationState::recording));
    test::MenuNode recording;
    EXPECT_TRUE(waitUntil([&] {
        recording = menu();
        return recording.visibleTitles().mid(1, 2) == QStringList{"Stop Recording", "Cancel Dictation"};
    })) << recording.visibleTitles().join(u'|').toStdString();

    // Chosen in the panel's menu, Cancel ends the dictation and the glyph rests again.
    const test::MenuNode* cancel = recording.child(QStringLiteral("Cancel Dictation"));
    ASSERT_NE(cancel, nullptr);
    ASSERT_TRUE(test::clickMenuItem(tray, item, path, cancel->id));
    ASSERT_TRUE(reached(QStringLiteral("cancelled")));
    EXPECT_TRUE(shows(DictationState::ready));
    EXPECT_FALSE(menu().visibleTitles().contains(QStringLiteral("Cancel Dictation")));

    ASSERT_TRUE(step("done"));
    EXPECT_TRUE(reached(QStringLiteral("[       OK ] TrayItemChild.DISABLED_FollowsTheDictation")))
        << child.lines().join(u'\n').toStdString();
}

}  // namespace
}  // namespace quillora
