// The built application as the desktop starts it: on a private X server and session bus, in
// folders of its own.
#include <gtest/gtest.h>

#include "app/intents/bus_object.h"
#include "kit/history/history_schema.h"
#include "support/private_bus.h"
#include "support/spoken_recording.h"
#include "support/temp_folder.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>

#include <xcb/xcb.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>

namespace quillora {
namespace {

bool waitUntil(const std::function<bool()>& condition, std::chrono::seconds limit = std::chrono::seconds(60)) {
    QDeadlineTimer deadline(limit);
    while (!condition() && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    return condition();
}

// The visible top-level windows titled exactly `title`.
QStringList visibleWindows(const QString& title) {
    QProcess search;
    search.start(QStringLiteral("xdotool"),
                 {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                  QLatin1Char('^') + title + QLatin1Char('$')});
    search.waitForFinished(20000);
    return QString::fromUtf8(search.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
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

class ShellProcess : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(bus.isRunning());
        static int serial = 0;
        connection = bus.connect(QStringLiteral("shell-process-%1").arg(++serial));
        ASSERT_TRUE(connection.isConnected());
        for (const char* folder : {"config", "data", "cache", "state", "work"})
            ASSERT_TRUE(QDir(home.path()).mkpath(QString::fromLatin1(folder)));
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
        environment.insert(QStringLiteral("PULSE_SERVER"), QStringLiteral("unix:") + home.filePath(QStringLiteral("no-pulse")));
        environment.remove(QStringLiteral("DESKTOP_STARTUP_ID"));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        return environment;
    }

    QProcess& start(const QString& program, const QStringList& arguments, const QString& directory = {}) {
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(environment());
        process->setWorkingDirectory(directory.isEmpty() ? home.filePath(QStringLiteral("work")) : directory);
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process->start(program, arguments);
        processes.push_back(std::move(process));
        return *processes.back();
    }
    QProcess& launch(const QStringList& arguments = {}, const QString& directory = {}) {
        return start(QStringLiteral(QUILLORA_APP_BINARY), arguments, directory);
    }
    static bool finished(QProcess& process) {
        return waitUntil([&] { return process.state() == QProcess::NotRunning; });
    }

    [[nodiscard]] bool owned() const {
        return connection.interface()->isServiceRegistered(quilloraBusName).value();
    }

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
    std::vector<std::unique_ptr<QProcess>> processes;
};

TEST_F(ShellProcess, ClosingLeavesItRunningALaterLaunchBringsTheWindowBackAndSigtermQuitsCleanly) {
    QProcess& first = launch();
    ASSERT_TRUE(waitUntil([&] { return owned() || first.state() == QProcess::NotRunning; }));
    ASSERT_TRUE(owned());

    // A first run without a speech model opens Setup.
    ASSERT_TRUE(waitUntil([] { return !visibleWindows(QStringLiteral("Quillora")).isEmpty(); }));

    // Closed by the window manager: the application stays.
    // Asked again while it stays: on a loaded machine the first request can come before the
    // window listens for it.
    ASSERT_TRUE(waitUntil([] {
        const QStringList windows = visibleWindows(QStringLiteral("Quillora"));
        for (const QString& window : windows) sendDeleteWindow(xcb_window_t(window.toUInt()));
        return windows.isEmpty();
    }));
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
    ASSERT_TRUE(test::writeSpokenRecording(QDir(folder).filePath(QStringLiteral("take.wav")), QStringLiteral("Hello from the shell test.")));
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

}  // namespace
}  // namespace quillora
