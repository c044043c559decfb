// The built application as the desktop starts it: on a private X server and session bus, in
// folders of its own.
#include "app/intents/bus_object.h"
#include "app/models/history_model_fixture.h"
#include "app/models/menu_status.h"
#include "app/shell/tray_menu.h"
#include "kit/history/history_schema.h"
#include "support/desktop_entry_fixture.h"
#include "support/media_tools.h"
#include "support/private_bus.h"
#include "support/spoken_recording.h"
#include "support/status_notifier_watcher.h"
#include "support/temp_folder.h"
#include "support/wait_until.h"
#include "tray_reading.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QtEndian>

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace quillora {
namespace {

using test::waitUntil;

// The visible top-level windows titled exactly `title`. A search that meets a window being
// destroyed stops with an X error and finds nothing, so such a search is run again.
QStringList visibleWindows(const QString& title) {
    QStringList found;
    for (int attempt = 0; attempt < 5; ++attempt) {
        QProcess search;
        search.start(QStringLiteral("xdotool"),
                     {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                      QLatin1Char('^') + title + QLatin1Char('$')});
        search.waitForFinished(20000);
        found = QString::fromUtf8(search.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
        if (!found.isEmpty() || search.readAllStandardError().trimmed().isEmpty()) break;
    }
    return found;
}

// What a window manager sends when the user closes a window.
void sendDeleteWindow(xcb_window_t window) {
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    const auto atom = [connection](const char* name) {
        xcb_intern_atom_reply_t* reply =
            xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, uint16_t(strlen(name)), name), nullptr);
        const xcb_atom_t value = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        free(reply);
        return value;
    };
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = atom("WM_PROTOCOLS");
    event.data.data32[0] = atom("WM_DELETE_WINDOW");
    event.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(connection, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
    xcb_flush(connection);
    xcb_disconnect(connection);
}

// Closes the application's windows as the window manager does when the user closes them, until
// none is seen on two searches running: on a loaded machine the first request can come before a
// window listens for it, and a search can miss a window that is still there.
bool closeWindows() {
    int empty = 0;
    return waitUntil([&] {
        if (empty >= 2) return true;
        const QStringList windows = visibleWindows(QStringLiteral("Quillora"));
        for (const QString& window : windows) sendDeleteWindow(xcb_window_t(window.toUInt()));
        empty = windows.isEmpty() ? empty + 1 : 0;
        return empty >= 2;
    });
}

class ShellProcess : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(bus.isRunning());
        static int serial = 0;
        connection = bus.connect(QStringLiteral("shell-process-%1").arg(++serial));
        ASSERT_TRUE(connection.isConnected());
        for (const char* folder : {"config", "data", "cache", "state", "work"})
            ASSERT_TRUE(QDir(home.path()).mkpath(QString::fromLatin1(folder)));
        // A desktop with a panel showing tray items, there before the application starts.
        tray = std::make_unique<test::StatusNotifierWatcher>(bus);
        ASSERT_TRUE(tray->isReady());
    }
    void TearDown() override {
        for (auto& process : processes)
            if (process->state() != QProcess::NotRunning) {
                process->kill();
                process->waitForFinished(10000);
            }
    }

    [[nodiscard]] QProcessEnvironment environment() const {
        auto environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address());
        environment.insert(QStringLiteral("HOME"), home.path());
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
        environment.insert(QStringLiteral("XDG_STATE_HOME"), home.filePath(QStringLiteral("state")));
        // No sound server of the user's, and none started on the application's behalf.
        environment.insert(QStringLiteral("PULSE_SERVER"),
                           QStringLiteral("unix:") + home.filePath(QStringLiteral("no-pulse")));
        environment.remove(QStringLiteral("DESKTOP_STARTUP_ID"));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        return environment;
    }

    QProcess& start(const QString& program, const QStringList& arguments, const QString& directory = {},
                    QProcess::ProcessChannelMode channels = QProcess::ForwardedErrorChannel) {
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(environment());
        process->setWorkingDirectory(directory.isEmpty() ? home.filePath(QStringLiteral("work")) : directory);
        process->setProcessChannelMode(channels);
        process->start(program, arguments);
        processes.push_back(std::move(process));
        return *processes.back();
    }
    QProcess& launch(const QStringList& arguments = {}, const QString& directory = {},
                     QProcess::ProcessChannelMode channels = QProcess::ForwardedErrorChannel) {
        return start(QStringLiteral(QUILLORA_APP_BINARY), arguments, directory, channels);
    }
    static bool finished(QProcess& process) {
        return waitUntil([&] { return process.state() == QProcess::NotRunning; });
    }

    [[nodiscard]] bool owned() const { return connection.interface()->isServiceRegistered(quilloraBusName).value(); }

    // The number of entries of `kind` in the stopped application's history, after checking that
    // the store is whole.
    [[nodiscard]] int entries(const QString& kind) const {
        const QString path = home.filePath(QStringLiteral("data/Quillora/History.store"));
        if (!QFile::exists(path)) return -1;
        int count = -1;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("shell-process"));
            db.setDatabaseName(path);
            db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
            if (db.open()) {
                QSqlQuery check(db);
                if (check.exec(QStringLiteral("PRAGMA integrity_check")) && check.next() &&
                    check.value(0).toString() == QLatin1String("ok")) {
                    QSqlQuery query(db);
                    query.prepare(QStringLiteral("SELECT COUNT(*) FROM %1 WHERE kind = ?")
                                      .arg(QLatin1String(HistorySchema::table)));
                    query.addBindValue(kind);
                    if (query.exec() && query.next()) count = query.value(0).toInt();
                }
            }
        }
        QSqlDatabase::removeDatabase(QStringLiteral("shell-process"));
        return count;
    }

    test::PrivateBus bus;
    test::TempFolder home;
    QDBusConnection connection{QString()};
    std::unique_ptr<test::StatusNotifierWatcher> tray;
    std::vector<std::unique_ptr<QProcess>> processes;
};

TEST_F(ShellProcess, ItsTrayItemShowsTheStateAndAMenuThatActs) {
    QProcess& first = launch();
    ASSERT_TRUE(waitUntil([&] { return !tray->items().isEmpty() || first.state() == QProcess::NotRunning; }));
    ASSERT_EQ(tray->items().size(), 1);
    const test::StatusNotifierWatcher::Item item = tray->items().front();
    const QString sni = QStringLiteral("org.kde.StatusNotifierItem");

    EXPECT_EQ(tray->property(item, sni, QStringLiteral("Status")).toString(), QStringLiteral("Active"));
    // Idle: the orb's resting glyph at every size the panel may want, labelled "Quillora".
    const QIcon idle = TrayMenu::icon(MenuBarIcon::of(DictationState::ready));
    const QList<QImage> icon =
        test::images(tray->property(item, sni, QStringLiteral("IconPixmap")).value<QDBusArgument>());
    ASSERT_FALSE(icon.isEmpty());
    for (const QImage& image : icon) EXPECT_EQ(test::differingAlpha(image, idle), 0) << image.width() << " px";
    EXPECT_NE(test::differingAlpha(icon.front(), TrayMenu::icon(MenuBarIcon::of(DictationState::recording))), 0);
    EXPECT_EQ(test::toolTipTitle(tray->property(item, sni, QStringLiteral("ToolTip")).value<QDBusArgument>()),
              QStringLiteral("Quillora"));

    // A first run with no microphone to be had: the readiness headline and the way to Setup.
    const QString path = tray->property(item, sni, QStringLiteral("Menu")).value<QDBusObjectPath>().path();
    ASSERT_FALSE(path.isEmpty());
    std::optional<test::MenuNode> menu;
    ASSERT_TRUE(waitUntil([&] {
        menu = test::menuLayout(*tray, item, path);
        return menu && menu->visibleTitles().contains(QStringLiteral("Quit Quillora"));
    }));
    EXPECT_EQ(menu->visibleTitles(), (QStringList{"Allow the microphone", "Finish Setup…", "—", "Writing Style",
                                                  "Project", "Open Quillora", "Settings…", "—", "Quit Quillora"}));
    EXPECT_FALSE(menu->children.front().enabled()) << "the status line is no item to choose";
    const test::MenuNode* style = menu->child(QStringLiteral("Writing Style"));
    ASSERT_NE(style, nullptr);
    EXPECT_EQ(style->properties.value(QStringLiteral("children-display")).toString(), QStringLiteral("submenu"));
    EXPECT_FALSE(style->children.isEmpty());

    // Setup opens from the menu once its window has been closed.
    ASSERT_TRUE(waitUntil([] { return !visibleWindows(QStringLiteral("Quillora")).isEmpty(); }));
    ASSERT_TRUE(closeWindows());
    ASSERT_TRUE(test::clickMenuItem(*tray, item, path, menu->child(QStringLiteral("Finish Setup…"))->id));
    EXPECT_TRUE(waitUntil([] { return !visibleWindows(QStringLiteral("Quillora")).isEmpty(); }));

    // Its Quit ends the application, and the item leaves the panel with it.
    ASSERT_TRUE(test::clickMenuItem(*tray, item, path, menu->child(QStringLiteral("Quit Quillora"))->id));
    ASSERT_TRUE(finished(first));
    EXPECT_EQ(first.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first.exitCode(), 0);
    EXPECT_TRUE(waitUntil([&] { return tray->items().isEmpty(); }));
}

TEST_F(ShellProcess, ClosingLeavesItRunningALaterLaunchBringsTheWindowBackAndSigtermQuitsCleanly) {
    QProcess& first = launch();
    ASSERT_TRUE(waitUntil([&] { return owned() || first.state() == QProcess::NotRunning; }));
    ASSERT_TRUE(owned());

    // A first run without a speech model opens Setup.
    ASSERT_TRUE(waitUntil([] { return !visibleWindows(QStringLiteral("Quillora")).isEmpty(); }));

    // Closed by the window manager: the application stays.
    ASSERT_TRUE(closeWindows());
    EXPECT_EQ(first.state(), QProcess::Running);

    // A bare second launch brings the window back and ends.
    QProcess& second = launch();
    ASSERT_TRUE(finished(second));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_TRUE(waitUntil([] { return !visibleWindows(QStringLiteral("Quillora")).isEmpty(); }));

    first.terminate();
    ASSERT_TRUE(finished(first));
    EXPECT_EQ(first.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first.exitCode(), 0);
    EXPECT_EQ(entries(QStringLiteral("recording")), 0) << "the history store is whole";
    EXPECT_FALSE(owned());
}

TEST_F(ShellProcess, ALaterLaunchHandsItsFilesAndLinksToTheRunningOne) {
    QProcess& first = launch();
    ASSERT_TRUE(waitUntil([&] { return owned() || first.state() == QProcess::NotRunning; }));
    ASSERT_TRUE(owned());

    // A path relative to the later launch's own folder.
    const QString folder = home.filePath(QStringLiteral("work/takes"));
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(test::writeSpokenRecording(QDir(folder).filePath(QStringLiteral("take.wav")),
                                           QStringLiteral("Hello from the shell test.")));
    QProcess& later = launch({QStringLiteral("quillora://stop"), QStringLiteral("take.wav")}, folder);
    ASSERT_TRUE(finished(later));
    EXPECT_EQ(later.exitCode(), 0);
    EXPECT_EQ(later.exitStatus(), QProcess::NormalExit);

    // The import queues one recording and shows the window at Recordings.
    EXPECT_TRUE(waitUntil([&] { return entries(QStringLiteral("recording")) == 1; }));
    EXPECT_FALSE(visibleWindows(QStringLiteral("Quillora")).isEmpty());
    first.terminate();
    ASSERT_TRUE(finished(first));
    EXPECT_EQ(first.exitCode(), 0);
    EXPECT_EQ(entries(QStringLiteral("recording")), 1);
}

TEST_F(ShellProcess, SigintQuitsAsSigtermDoes) {
    QProcess& first = launch();
    ASSERT_TRUE(waitUntil([&] { return owned() || first.state() == QProcess::NotRunning; }));
    ASSERT_TRUE(owned());
    ASSERT_EQ(::kill(pid_t(first.processId()), SIGINT), 0);
    ASSERT_TRUE(finished(first));
    EXPECT_EQ(first.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first.exitCode(), 0);
}

TEST_F(ShellProcess, LinksAndFilesOpenedFromTheDesktopReachTheRunningOneOnce) {
    // The desktop starts the entry's program; this one notes how each launch ended.
    const QString exits = home.filePath(QStringLiteral("exits"));
    const QString launcher = home.filePath(QStringLiteral("quillora-launcher"));
    {
        QFile script(launcher);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\n\"" QUILLORA_APP_BINARY "\" \"$@\"\necho $? >> \"" + QFile::encodeName(exits) +
                     "\"\n");
        script.close();
        ASSERT_TRUE(script.setPermissions(script.permissions() | QFileDevice::ExeOwner));
    }
    const test::DesktopEntryFixture desktop(
        home.filePath(QStringLiteral("desktop")),
        QStringLiteral(QUILLORA_SOURCE_DIR "/packaging/app.travun.quillora.Quillora.desktop"), launcher,
        {QStringLiteral("audio/x-wav")});
    ASSERT_TRUE(desktop.isValid());
    const auto launches = [&] {
        QFile file(exits);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts)
                                              : QStringList();
    };
    const auto open = [&](const QString& target) {
        QProcess gio;
        gio.setProcessEnvironment(desktop.environment(environment()));
        gio.setProcessChannelMode(QProcess::ForwardedChannels);
        gio.start(QStringLiteral("gio"), {QStringLiteral("open"), target});
        return finished(gio) && gio.exitStatus() == QProcess::NormalExit && gio.exitCode() == 0;
    };

    QProcess& first = launch({}, {}, QProcess::SeparateChannels);
    ASSERT_TRUE(waitUntil([&] { return owned() || first.state() == QProcess::NotRunning; }));
    ASSERT_TRUE(owned());
    QByteArray log;
    const auto logged = [&](const QByteArray& line) {
        log += first.readAllStandardError();
        return log.count(line);
    };

    // Not ready without a microphone: the running one says so, once; the later launch forwarded and ended.
    ASSERT_TRUE(open(QStringLiteral("quillora://dictate?language=de")));
    ASSERT_TRUE(waitUntil([&] { return launches().size() == 1; }));
    EXPECT_EQ(launches(), QStringList{QStringLiteral("0")});
    const QByteArray ignored = "quillora://dictate ignored: Quillora isn’t ready: Allow the microphone.";
    EXPECT_TRUE(waitUntil([&] { return logged(ignored) > 0; })) << log.toStdString();

    // A recording opened from the desktop is queued in its history.
    const QString take = home.filePath(QStringLiteral("work/take.wav"));
    ASSERT_TRUE(test::writeSpokenRecording(take, QStringLiteral("Opened from the file manager.")));
    ASSERT_TRUE(open(take));
    ASSERT_TRUE(waitUntil([&] { return launches().size() == 2; }));
    EXPECT_EQ(launches(), (QStringList{QStringLiteral("0"), QStringLiteral("0")}));
    EXPECT_TRUE(waitUntil([&] { return entries(QStringLiteral("recording")) == 1; }));

    first.terminate();
    ASSERT_TRUE(finished(first));
    EXPECT_EQ(first.exitCode(), 0);
    EXPECT_EQ(logged(ignored), 1) << log.toStdString();
    EXPECT_EQ(entries(QStringLiteral("recording")), 1);
}

// What the test display shows now.
QImage screenImage(const QString& path) {
    test::runTool(QStringLiteral("ffmpeg"),
                  {QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-f"),
                   QStringLiteral("x11grab"), QStringLiteral("-i"), qEnvironmentVariable("DISPLAY"),
                   QStringLiteral("-frames:v"), QStringLiteral("1"), path});
    return QImage(path);
}

// The window's commands' keys bring each page up, with a history to list, and the menu's Quit
// ends the application cleanly from every one of them, as the process takes itself down.
TEST_F(ShellProcess, QuitsCleanlyFromEveryPageWithAHistory) {
    std::vector<test::Row> rows = test::dictations(6);
    for (int i = 0; i < 3; ++i)
        rows.push_back({.timestamp = test::berlin(2026, 5, 30, 9, i),
                        .kind = HistoryKind::recording,
                        .status = DictationStatus::transcribed,
                        .transcript = QStringLiteral("A recording")});
    const QString root = home.filePath(QStringLiteral("data/Quillora"));
    ASSERT_TRUE(QDir().mkpath(root));
    test::writeStore(root, rows);
    const QString shot = home.filePath(QStringLiteral("screen.png"));
    const struct {
        const char* page;
        const char* keys;  // from Setup, where a first run opens
    } pages[] = {{"dictations", "ctrl+1"},
                 {"recordings", "ctrl+2"},
                 {"contexts", "ctrl+3"},
                 {"settings", "ctrl+comma"},
                 {"setup", nullptr}};
    for (const auto& page : pages) {
        SCOPED_TRACE(page.page);
        QProcess& app = launch();
        QStringList windows;
        ASSERT_TRUE(waitUntil([&] {
            windows = visibleWindows(QStringLiteral("Quillora"));
            return !windows.isEmpty() || app.state() == QProcess::NotRunning;
        }));
        ASSERT_EQ(windows.size(), 1);
        test::toolOutput(QStringLiteral("xdotool"),
                         {QStringLiteral("windowfocus"), QStringLiteral("--sync"), windows.front()});
        if (page.keys) {
            // Setup as drawn: the same on two looks running.
            QImage setup = screenImage(shot);
            ASSERT_TRUE(waitUntil([&] { return std::exchange(setup, screenImage(shot)) == setup; }));
            test::toolOutput(QStringLiteral("xdotool"), {QStringLiteral("key"), QString::fromLatin1(page.keys)});
            ASSERT_TRUE(waitUntil([&] { return screenImage(shot) != setup; })) << "the page came";
        }
        test::toolOutput(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("ctrl+q")});
        ASSERT_TRUE(finished(app));
        EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(app.exitCode(), 0);
    }
    EXPECT_EQ(entries(QStringLiteral("dictation")), 6);
}

}  // namespace
}  // namespace quillora
