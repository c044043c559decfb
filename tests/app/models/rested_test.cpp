#include "app/models/rested.h"

#include "support/private_bus.h"
#include "support/temp_folder.h"

#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <QObject>
#include <QThread>

#include <gtest/gtest.h>

namespace quillora {
namespace {

// The power-profiles daemon's one property the learner reads.
class FakePowerProfiles : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "net.hadess.PowerProfiles")
    Q_PROPERTY(QString ActiveProfile READ activeProfile)
public:
    [[nodiscard]] QString activeProfile() const {
        std::lock_guard lock(m_mutex);
        return m_profile;
    }
    void setProfile(const QString& profile) {
        std::lock_guard lock(m_mutex);
        m_profile = profile;
    }

private:
    mutable std::mutex m_mutex;
    QString m_profile = QStringLiteral("balanced");
};

void write(const QString& path, const QByteArray& content) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
}

// One thermal zone whose fans start at 50 °C, throttling at 70 °C and shutdown at 90 °C.
class FakeThermal {
public:
    FakeThermal() {
        QDir(m_folder.path()).mkpath(QStringLiteral("thermal_zone0"));
        const QString zone = m_folder.filePath(QStringLiteral("thermal_zone0/"));
        write(zone + "trip_point_0_type", "active\n");
        write(zone + "trip_point_0_temp", "50000\n");
        write(zone + "trip_point_1_type", "passive\n");
        write(zone + "trip_point_1_temp", "70000\n");
        write(zone + "trip_point_2_type", "critical\n");
        write(zone + "trip_point_2_temp", "90000\n");
        setCelsius(30);
    }
    void setCelsius(int celsius) {
        write(m_folder.filePath(QStringLiteral("thermal_zone0/temp")), QByteArray::number(celsius * 1000) + '\n');
    }
    [[nodiscard]] QString path() const { return m_folder.path(); }

private:
    test::TempFolder m_folder;
};

class RestedTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_bus.isRunning());
        m_service.moveToThread(&m_thread);
        m_thread.start();
        m_client = m_bus.connect(QStringLiteral("rested-client"));
        ASSERT_TRUE(m_client.isConnected());
    }
    void TearDown() override {
        if (m_serving) {
            m_server.unregisterObject(QStringLiteral("/net/hadess/PowerProfiles"));
            m_server.unregisterService(QStringLiteral("net.hadess.PowerProfiles"));
        }
        m_thread.quit();
        m_thread.wait();
    }
    void serve() {
        m_server = m_bus.connect(QStringLiteral("rested-daemon"));
        ASSERT_TRUE(m_server.registerObject(QStringLiteral("/net/hadess/PowerProfiles"), &m_service,
                                            QDBusConnection::ExportAllProperties));
        ASSERT_TRUE(m_server.registerService(QStringLiteral("net.hadess.PowerProfiles")));
        m_serving = true;
    }

    test::PrivateBus m_bus;
    QThread m_thread;
    FakePowerProfiles m_service;
    QDBusConnection m_server{QString()};
    QDBusConnection m_client{QString()};
    bool m_serving = false;
    FakeThermal m_thermal;
};

TEST_F(RestedTest, PowerSaverModeIsNotRested) {
    serve();
    struct Case {
        const char* profile;
        bool rested;
    };
    for (const auto& c : {Case{"balanced", true}, Case{"power-saver", false}, Case{"performance", true}}) {
        m_service.setProfile(QString::fromLatin1(c.profile));
        EXPECT_EQ(Rested::activeProfile(m_client), QString::fromLatin1(c.profile));
        EXPECT_EQ(Rested::rested(m_client, m_thermal.path()), c.rested) << c.profile;
    }
}

TEST_F(RestedTest, WithoutTheDaemonThereIsNoPowerSaving) {
    EXPECT_EQ(Rested::activeProfile(m_client), std::nullopt);
    EXPECT_TRUE(Rested::rested(m_client, m_thermal.path()));
    EXPECT_TRUE(Rested::rested(QDBusConnection(QStringLiteral("never-connected")), m_thermal.path()));
}

TEST_F(RestedTest, SeriousOrCriticalHeatIsNotRested) {
    serve();
    struct Case {
        int celsius;
        bool rested;
    };
    for (const auto& c : {Case{30, true}, Case{55, true}, Case{75, false}, Case{95, false}}) {
        m_thermal.setCelsius(c.celsius);
        EXPECT_EQ(Rested::rested(m_client, m_thermal.path()), c.rested) << c.celsius << " °C";
    }
}

}  // namespace
}  // namespace quillora

#include "rested_test.moc"
