#include "app/flow/dictation_services.h"
#include "desktop/x11/x11_workspace.h"
#include "support/accessibility_fixture.h"
#include "support/crash_child.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <thread>

namespace quillora {
namespace {

using namespace std::chrono_literals;

TEST(RunningApps, NamesTheFrontApplicationByItsDesktopEntryAndNeverItself) {
    test::AccessibilityFixture fixture;
    ASSERT_TRUE(fixture.isRunning());
    QProcess writer;
    writer.start(QStringLiteral("sleep"), {QStringLiteral("60")});
    ASSERT_TRUE(writer.waitForStarted());
    fixture.writeDesktopEntry(QStringLiteral("org.example.Writer"), QStringLiteral("Writer"), QStringLiteral("writer"));
    X11Workspace workspace(fixture.display());
    RunningApps apps(&workspace);

    fixture.activate(fixture.createWindow(writer.processId(), "writer"));
    EXPECT_EQ(apps.frontmost(), QStringLiteral("Writer"));
    EXPECT_EQ(apps.name(QStringLiteral("org.example.Writer")), QStringLiteral("Writer"));
    // This program in front is no application to dictate into, and one no entry names has no name.
    fixture.activate(fixture.createWindow(::getpid(), "quillora"));
    EXPECT_EQ(apps.frontmost(), std::nullopt);
    fixture.activate(fixture.createWindow(1, "nameless"));
    EXPECT_EQ(apps.frontmost(), std::nullopt);
    writer.kill();
    writer.waitForFinished();
}

// xterm and xfce4-terminal share one identifier: each running one is named by its own process.
TEST(RunningApps, NamesAnApplicationOfASharedIdentifierByItsProcess) {
    test::AccessibilityFixture fixture;
    ASSERT_TRUE(fixture.isRunning());
    QProcess xterm;
    QProcess xfce;
    for (QProcess* process : {&xterm, &xfce}) {
        process->start(QStringLiteral("sleep"), {QStringLiteral("60")});
        ASSERT_TRUE(process->waitForStarted());
    }
    fixture.writeDesktopEntry(QStringLiteral("debian-xterm"), QStringLiteral("XTerm"), QStringLiteral("XTerm"));
    fixture.writeDesktopEntry(QStringLiteral("xfce4-terminal"), QStringLiteral("Xfce Terminal"),
                              QStringLiteral("xfce4-terminal"));
    X11Workspace workspace(fixture.display());
    RunningApps apps(&workspace);
    fixture.activate(fixture.createWindow(xterm.processId(), "XTerm"));
    fixture.activate(fixture.createWindow(xfce.processId(), "xfce4-terminal"));
    const QString terminal = QStringLiteral("com.apple.Terminal");
    EXPECT_EQ(apps.name(qint32(xfce.processId()), terminal), QStringLiteral("Xfce Terminal"));
    EXPECT_EQ(apps.name(qint32(xterm.processId()), terminal), QStringLiteral("XTerm"));
    // A process that is gone, or an identifier its application doesn't have: named as before.
    EXPECT_EQ(apps.name(1, terminal), apps.name(terminal));
    EXPECT_EQ(apps.name(qint32(xfce.processId()), QStringLiteral("org.example.Other")),
              QStringLiteral("org.example.Other"));
    for (QProcess* process : {&xterm, &xfce}) {
        process->kill();
        process->waitForFinished();
    }
}

constexpr auto announceVariable = "QUILLORA_ANNOUNCE";

// The child: announces once on the session bus it was given. A process finds the accessibility bus
// once, so each announcement test runs in a process of its own.
TEST(VoiceOverAnnouncerChild, DISABLED_Announces) {
    const QString sentence = qEnvironmentVariable(announceVariable);
    if (sentence.isEmpty()) GTEST_SKIP() << "run by VoiceOverAnnouncer only";
    // The test main drops the session bus; this child's is the fixture's.
    qputenv("DBUS_SESSION_BUS_ADDRESS", qgetenv("QUILLORA_ANNOUNCE_BUS"));
    VoiceOverAnnouncer().announce(sentence);
    std::printf("announced\n");
    std::fflush(stdout);
    std::this_thread::sleep_for(60s);  // killed by the parent once it has heard
}

class Listener : public QObject {
    Q_OBJECT
public:
    QStringList heard;
public Q_SLOTS:
    void announcement(const QDBusMessage& message) {
        const auto arguments = message.arguments();
        if (arguments.size() >= 4) heard << qvariant_cast<QDBusVariant>(arguments.at(3)).variant().toString();
    }
};

TEST(VoiceOverAnnouncer, SendsTheSentenceAsAnAnnouncementOnTheAccessibilityBus) {
    test::AccessibilityFixture fixture;
    ASSERT_TRUE(fixture.isRunning());
    auto bus =
        QDBusConnection::connectToBus(fixture.accessibilityBusAddress(), QStringLiteral("announcement-listener"));
    ASSERT_TRUE(bus.isConnected());
    Listener listener;
    ASSERT_TRUE(bus.connect(QString(), QStringLiteral("/org/a11y/atspi/accessible/root"),
                            QStringLiteral("org.a11y.atspi.Event.Object"), QStringLiteral("Announcement"), &listener,
                            SLOT(announcement(QDBusMessage))));
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("QUILLORA_ANNOUNCE_BUS"), fixture.sessionBusAddress());
    environment.insert(QLatin1String(announceVariable), QStringLiteral("Pasted"));
    test::CrashChild child(QStringLiteral("VoiceOverAnnouncerChild.DISABLED_Announces"), environment);
    ASSERT_TRUE(child.waitFor([](const QString& line) { return line == u"announced"; }, 60s))
        << child.errors().toStdString();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !listener.heard.isEmpty(); }, 10000));
    EXPECT_EQ(listener.heard, QStringList{QStringLiteral("Pasted")});
    QDBusConnection::disconnectFromBus(QStringLiteral("announcement-listener"));
}

}  // namespace
}  // namespace quillora

#include "system_seams_test.moc"
