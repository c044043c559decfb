#include "app/intents/single_instance.h"

#include "intent_bus.h"
#include "support/desktop_entry_fixture.h"
#include "support/private_bus.h"
#include "support/temp_folder.h"
#include "support/wait_until.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

namespace quillora {
namespace {

class SingleInstanceOnTheBus : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(bus.isRunning());
        static int serial = 0;
        connection = bus.connect(QStringLiteral("single-instance-%1").arg(++serial));
        ASSERT_TRUE(connection.isConnected());
    }

    [[nodiscard]] QProcessEnvironment environment() const {
        auto environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address());
        return environment;
    }

    // Starts a second application process; the caller waits for it with the event loop turning,
    // since this process may be the owner that must answer it.
    std::unique_ptr<QProcess> launch(const QStringList& arguments) {
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(environment());
        process->start(QStringLiteral(QUILLORA_SINGLE_INSTANCE_APP), arguments);
        return process;
    }

    static bool waitUntil(const std::function<bool()>& condition) {
        return test::waitUntil(condition, std::chrono::seconds(30), QEventLoop::WaitForMoreEvents);
    }

    static bool finished(QProcess& process) {
        return waitUntil([&] { return process.state() == QProcess::NotRunning; });
    }

    test::PrivateBus bus;
    QDBusConnection connection{QString()};
};

TEST_F(SingleInstanceOnTheBus, ASecondLaunchForwardsItsLinksAndExits) {
    SingleInstance first(connection);
    ASSERT_EQ(first.claim({QStringLiteral("quillora://dictate")}), SingleInstance::Outcome::owner);
    QList<QStringList> requests;
    first.setOpenHandler([&](const QStringList& urls) { requests.append(urls); });
    QStringList reopens;
    first.setReopenHandler([&](const QString& startupId) { reopens.append(startupId); });

    auto second = launch({QStringLiteral("quillora://stop"), QStringLiteral("quillora://dictate?language=de")});
    ASSERT_TRUE(finished(*second));
    EXPECT_EQ(second->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second->exitCode(), 0) << second->readAllStandardError().toStdString();
    EXPECT_EQ(second->readAllStandardOutput(), QByteArray("forwarded\n"));

    auto third = launch({QStringLiteral("quillora://cancel")});
    ASSERT_TRUE(finished(*third));
    EXPECT_EQ(third->exitCode(), 0);
    auto empty = launch({});
    ASSERT_TRUE(finished(*empty));
    EXPECT_EQ(empty->exitCode(), 0);

    // Without arguments it asks the owner to come forward instead.
    ASSERT_TRUE(waitUntil([&] { return requests.size() == 2 && reopens.size() == 1; }));
    EXPECT_EQ(requests[0], (QStringList{"quillora://stop", "quillora://dictate?language=de"}));
    EXPECT_EQ(requests[1], (QStringList{"quillora://cancel"}));
    EXPECT_EQ(reopens, QStringList{QString()});
    EXPECT_EQ(connection.interface()->serviceOwner(quilloraBusName).value(), connection.baseService());
}

TEST_F(SingleInstanceOnTheBus, RequestsBeforeThereIsAHandlerAreKeptInOrder) {
    SingleInstance first(connection);
    ASSERT_EQ(first.claim({}), SingleInstance::Outcome::owner);
    auto second = launch({QStringLiteral("quillora://stop")});
    ASSERT_TRUE(finished(*second));
    auto third = launch({QStringLiteral("quillora://cancel")});
    ASSERT_TRUE(finished(*third));

    QList<QStringList> requests;
    first.setOpenHandler([&](const QStringList& urls) { requests.append(urls); });
    EXPECT_EQ(requests, (QList<QStringList>{{"quillora://stop"}, {"quillora://cancel"}}));
}

TEST_F(SingleInstanceOnTheBus, ALaterProcessHandsItsLinksToTheRunningOne) {
    auto owner = launch({});
    ASSERT_TRUE(owner->waitForStarted());
    ASSERT_TRUE(waitUntil([&] { return owner->canReadLine() || owner->state() == QProcess::NotRunning; }));
    ASSERT_EQ(owner->readLine(), QByteArray("owner\n")) << owner->readAllStandardError().toStdString();

    SingleInstance later(connection);
    EXPECT_EQ(later.claim({QStringLiteral("quillora://dictate?context=Email")}), SingleInstance::Outcome::forwarded)
        << later.error().toStdString();
    ASSERT_TRUE(finished(*owner));
    EXPECT_EQ(owner->readAll(), QByteArray("opened quillora://dictate?context=Email\n"));
    EXPECT_EQ(owner->exitCode(), 0);

    // The owner is gone: the next launch owns the name.
    ASSERT_TRUE(waitUntil([&] { return !connection.interface()->isServiceRegistered(quilloraBusName).value(); }));
    EXPECT_EQ(later.claim({}), SingleInstance::Outcome::owner);
}

TEST_F(SingleInstanceOnTheBus, ALinkOpenedFromTheDesktopReachesTheRunningApplication) {
    test::TempFolder root;
    const test::DesktopEntryFixture desktop(
        root.path(), QStringLiteral(QUILLORA_SOURCE_DIR "/packaging/app.travun.quillora.Quillora.desktop"),
        QStringLiteral(QUILLORA_SINGLE_INSTANCE_APP));
    ASSERT_TRUE(desktop.isValid());
    SingleInstance first(connection);
    ASSERT_EQ(first.claim({}), SingleInstance::Outcome::owner);
    QList<QStringList> requests;
    first.setOpenHandler([&](const QStringList& urls) { requests.append(urls); });

    QProcess gio;
    gio.setProcessEnvironment(desktop.environment(environment()));
    gio.start(QStringLiteral("gio"), {QStringLiteral("open"), QStringLiteral("quillora://dictate?language=de")});
    ASSERT_TRUE(finished(gio));
    EXPECT_EQ(gio.exitCode(), 0) << gio.readAllStandardError().toStdString();
    ASSERT_TRUE(waitUntil([&] { return !requests.isEmpty(); }));
    EXPECT_EQ(requests, (QList<QStringList>{{"quillora://dictate?language=de"}}));
}

TEST_F(SingleInstanceOnTheBus, IntrospectsAsThePackagedDescriptionSays) {
    SingleInstance owner(connection);
    ASSERT_EQ(owner.claim({}), SingleInstance::Outcome::owner);
    QDBusConnection client = bus.connect(QStringLiteral("single-instance-client"));
    const QDBusMessage reply =
        test::callOnLoop(client, QStringLiteral("org.freedesktop.DBus.Introspectable"), QStringLiteral("Introspect"));
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    QFile packaged(QStringLiteral(QUILLORA_SOURCE_DIR "/packaging/app.travun.quillora.Quillora.Instance.xml"));
    ASSERT_TRUE(packaged.open(QIODevice::ReadOnly));
    const QStringList methods =
        test::methodSignatures(QString::fromUtf8(packaged.readAll()), SingleInstance::interfaceName);
    EXPECT_EQ(methods, (QStringList{"Open(as)->()", "Reopen(s)->()"}));
    EXPECT_EQ(test::methodSignatures(reply.arguments().at(0).toString(), SingleInstance::interfaceName), methods);
}

TEST(SingleInstanceWithoutABus, RunsAlone) {
    SingleInstance alone(QDBusConnection(QStringLiteral("no such connection")));
    EXPECT_EQ(alone.claim({QStringLiteral("quillora://stop")}), SingleInstance::Outcome::withoutBus);
}

}  // namespace
}  // namespace quillora
