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
