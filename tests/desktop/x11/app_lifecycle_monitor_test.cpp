#include "desktop/x11/app_lifecycle_monitor.h"

#include "desktop/shortcut/x11_test_client.h"
#include "desktop/x11/workspace_events.h"
#include "support/accessibility_fixture.h"
#include "support/private_bus.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QGuiApplication>
#include <QProcess>
#include <QThread>
#include <QUuid>
#include <QWindow>

#include <gtest/gtest.h>
#include <unistd.h>

namespace quillora {
namespace {

using Kind = DictationNote::Reason::Kind;

const QString login1 = QStringLiteral("org.freedesktop.login1");
const QString managerPath = QStringLiteral("/org/freedesktop/login1");
const QString sessionInterface = QStringLiteral("org.freedesktop.login1.Session");

// logind's manager as far as the monitor asks it: the session of a process.
class FakeLoginManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")
public:
    static inline const QString sessionPath = QStringLiteral("/org/freedesktop/login1/session/_37");
    std::atomic<uint> askedPid{0};

public Q_SLOTS:
    QDBusObjectPath GetSessionByPID(uint pid) {
        askedPid = pid;
        return QDBusObjectPath(sessionPath);
    }
};

// A stand-in for logind on a bus of its own used as the system bus, and for the screen saver on
// the session bus. The manager answers from a thread of its own, since the monitor asks it with a
// blocking call from the main thread.
class FakeSessionServices {
public:
    FakeSessionServices(const QString& systemAddress, const QString& sessionAddress)
        : m_system(QDBusConnection::connectToBus(systemAddress,
                                                 QStringLiteral("fake-system-") + QUuid::createUuid().toString())),
          m_session(QDBusConnection::connectToBus(sessionAddress,
                                                  QStringLiteral("fake-session-") + QUuid::createUuid().toString())) {
        m_manager.moveToThread(&m_thread);
        m_thread.start();
        m_ready = m_system.registerService(login1) &&
                  m_system.registerObject(managerPath, &m_manager, QDBusConnection::ExportAllSlots) &&
                  m_session.registerService(QStringLiteral("org.freedesktop.ScreenSaver"));
    }
    ~FakeSessionServices() {
        m_system.unregisterObject(managerPath);
        QDBusConnection::disconnectFromBus(m_system.name());
        QDBusConnection::disconnectFromBus(m_session.name());
        m_thread.quit();
        m_thread.wait();
    }

    [[nodiscard]] bool isReady() const { return m_ready; }
    [[nodiscard]] uint askedPid() const { return m_manager.askedPid; }

    void prepareForSleep(bool sleeping) {
        auto signal = QDBusMessage::createSignal(managerPath, QStringLiteral("org.freedesktop.login1.Manager"),
                                                 QStringLiteral("PrepareForSleep"));
        signal << sleeping;
        m_system.send(signal);
    }
    void sessionActive(bool active, const QString& path = FakeLoginManager::sessionPath) {
        auto signal = QDBusMessage::createSignal(path, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                 QStringLiteral("PropertiesChanged"));
        signal << sessionInterface << QVariantMap{{QStringLiteral("Active"), active}} << QStringList();
        m_system.send(signal);
    }
    void lock() {
        m_system.send(
            QDBusMessage::createSignal(FakeLoginManager::sessionPath, sessionInterface, QStringLiteral("Lock")));
    }
    void screenSaver(bool active) {
        auto signal =
            QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/ScreenSaver"),
                                       QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("ActiveChanged"));
        signal << active;
        m_session.send(signal);
    }

private:
    QDBusConnection m_system;
    QDBusConnection m_session;
    QThread m_thread;
    FakeLoginManager m_manager;
    bool m_ready = false;
};

struct Calls {
    std::vector<AccessibilityApplication> activations;
    std::vector<AccessibilityApplication> terminations;
    std::vector<Kind> suspensions;
    std::vector<bool> activeChanges;
};

class AppLifecycleMonitorTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_fixture = std::make_unique<test::AccessibilityFixture>();
        s_system = std::make_unique<test::PrivateBus>();
    }
    static void TearDownTestSuite() {
        s_system.reset();
        s_fixture.reset();
    }
    void SetUp() override {
        ASSERT_TRUE(s_fixture->isRunning());
        ASSERT_TRUE(s_system->isRunning());
        services = std::make_unique<FakeSessionServices>(s_system->address(), s_fixture->sessionBusAddress());
        ASSERT_TRUE(services->isReady());
        workspace = std::make_unique<WorkspaceEvents>(s_fixture->display());
        session = std::make_unique<SessionEvents>(s_system->address(), s_fixture->sessionBusAddress());
        monitor = makeMonitor();
    }

    std::unique_ptr<AppLifecycleMonitor> makeMonitor() {
        return std::make_unique<AppLifecycleMonitor>(
            AppLifecycleMonitor::Centers{workspace.get(), session.get(), nullptr},
            [this](const AccessibilityApplication& app) { calls.activations.push_back(app); },
            [this](const AccessibilityApplication& app) { calls.terminations.push_back(app); },
            [this](DictationNote::Reason reason) { calls.suspensions.push_back(reason.kind()); },
            [this](bool active) { calls.activeChanges.push_back(active); });
    }

    static inline std::unique_ptr<test::AccessibilityFixture> s_fixture;
    static inline std::unique_ptr<test::PrivateBus> s_system;
    std::unique_ptr<FakeSessionServices> services;
    std::unique_ptr<WorkspaceEvents> workspace;
    std::unique_ptr<SessionEvents> session;
    Calls calls;
    std::unique_ptr<AppLifecycleMonitor> monitor;
};

TEST_F(AppLifecycleMonitorTest, SleepSwitchingUserLockAndScreenSaverSuspendWithTheirReasons) {
    EXPECT_EQ(services->askedPid(), uint(::getpid()));
    services->prepareForSleep(false);
    services->sessionActive(true);
    services->screenSaver(false);
    // Another session's change is not ours.
    services->sessionActive(false, QStringLiteral("/org/freedesktop/login1/session/other"));
    test::settle(std::chrono::milliseconds(300));
    EXPECT_TRUE(calls.suspensions.empty());

    services->prepareForSleep(true);
    ASSERT_TRUE(test::waitUntil([&] { return calls.suspensions.size() == 1; }));
    services->sessionActive(false);
    ASSERT_TRUE(test::waitUntil([&] { return calls.suspensions.size() == 2; }));
    services->lock();
    ASSERT_TRUE(test::waitUntil([&] { return calls.suspensions.size() == 3; }));
    services->screenSaver(true);
    ASSERT_TRUE(test::waitUntil([&] { return calls.suspensions.size() == 4; }));
    EXPECT_EQ(calls.suspensions,
              (std::vector<Kind>{Kind::sleptOrLocked, Kind::sleptOrLocked, Kind::locked, Kind::locked}));

    // Once the monitor is gone nothing reaches its callbacks.
    monitor.reset();
    services->prepareForSleep(true);
    services->screenSaver(true);
    test::settle(std::chrono::milliseconds(300));
    EXPECT_EQ(calls.suspensions.size(), 4u);
}

TEST_F(AppLifecycleMonitorTest, ActivationsOfOtherApplicationsAndOfThisProgramAndAKilledChild) {
    QProcess child;
    child.start(QStringLiteral("sleep"), {QStringLiteral("30")});
    ASSERT_TRUE(child.waitForStarted());
    s_fixture->writeDesktopEntry(QStringLiteral("org.example.Child"), QStringLiteral("Child"), QStringLiteral("child"));
    const auto window = s_fixture->createWindow(child.processId(), "child");
    s_fixture->activate(window);
    ASSERT_TRUE(test::waitUntil([&] { return !calls.activations.empty(); }));
    const auto activated = calls.activations.back();
    EXPECT_EQ(activated.pid, qint32(child.processId()));
    EXPECT_EQ(activated.bundleID, QStringLiteral("org.example.Child"));
    EXPECT_TRUE(activated.launchDate);
    ASSERT_TRUE(test::waitUntil([] { return QGuiApplication::applicationState() != Qt::ApplicationActive; }));
    test::settle();
    calls.activeChanges.clear();

    // This program: the workspace names it, and it becomes active.
    QWindow own;
    own.resize(60, 60);
    own.show();
    ASSERT_TRUE(test::waitUntil([&] { return own.isExposed(); }));
    s_fixture->activate(xcb_window_t(own.winId()));
    ASSERT_TRUE(test::waitUntil([&] { return calls.activations.size() == 2 && !calls.activeChanges.empty(); }));
    EXPECT_EQ(calls.activations.back().pid, qint32(::getpid()));
    EXPECT_EQ(calls.activeChanges, std::vector<bool>{true});

    s_fixture->activate(window);
    ASSERT_TRUE(test::waitUntil([&] { return calls.activations.size() == 3 && calls.activeChanges.size() == 2; }));
    EXPECT_EQ(calls.activations.back(), activated);
    EXPECT_EQ(calls.activeChanges.back(), false);

    // A window that names no process is no application.
    const auto nameless = s_fixture->createWindow(0, "nameless");
    s_fixture->activate(nameless);
    test::settle(std::chrono::milliseconds(300));
    EXPECT_EQ(calls.activations.size(), 3u);

    child.kill();
    ASSERT_TRUE(test::waitUntil([&] { return !calls.terminations.empty(); }));
    EXPECT_EQ(calls.terminations, std::vector<AccessibilityApplication>{activated});
    s_fixture->forget(window);
    s_fixture->forget(nameless);
    s_fixture->forget(xcb_window_t(own.winId()));
}

TEST(NotificationObservers, RemovingAllTwiceOrFromAnEmptyListDoesNothing) {
    NotificationObservers observers;
    observers.removeAll();
    QObject center;
    int calls = 0;
    observers.observe(&center, &QObject::objectNameChanged, [&calls](const QString&) { ++calls; });
    center.setObjectName(QStringLiteral("a"));
    EXPECT_EQ(calls, 1);
    observers.removeAll();
    observers.removeAll();
    center.setObjectName(QStringLiteral("b"));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(observers.count(), 0u);
}

}  // namespace
}  // namespace quillora

#include "app_lifecycle_monitor_test.moc"
