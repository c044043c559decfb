#pragma once

#include <QProcess>
#include <QString>
#include <memory>

namespace quillora::test {

// A message bus of its own (dbus-daemon with the session configuration), for a test that needs a
// second bus, such as a stand-in system bus. Stopped again with the object.
class PrivateBus {
public:
    PrivateBus();
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    [[nodiscard]] bool isRunning() const { return !m_address.isEmpty(); }
    [[nodiscard]] QString address() const { return m_address; }

private:
    std::unique_ptr<QProcess> m_daemon;
    QString m_address;
};

}  // namespace quillora::test
