#pragma once

#include <QDBusConnection>
#include <QProcess>
#include <QString>

#include <memory>

namespace quillora::test {

// A message bus of the test's own (dbus-daemon with the session configuration), standing in for
// the system or session bus. Stopped with the fixture.
class PrivateBus {
public:
    PrivateBus();
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    [[nodiscard]] bool isRunning() const { return !m_address.isEmpty(); }
    [[nodiscard]] QString address() const { return m_address; }
    // A new named connection to the bus, closed when the fixture stops.
    [[nodiscard]] QDBusConnection connect(const QString& name);

private:
    std::unique_ptr<QProcess> m_daemon;
    QString m_address;
    QStringList m_connections;
};

}  // namespace quillora::test
