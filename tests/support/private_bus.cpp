#include "support/private_bus.h"

#include "support/child_lifetime.h"

namespace quillora::test {

PrivateBus::PrivateBus() : m_daemon(std::make_unique<QProcess>()) {
    m_daemon->setProcessChannelMode(QProcess::SeparateChannels);
    m_daemon->setStandardErrorFile(QProcess::nullDevice());
    test::endsWithThisProcess(*m_daemon);
    m_daemon->start(QStringLiteral("dbus-daemon"),
                    {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
    if (!m_daemon->waitForStarted(5000) || !m_daemon->waitForReadyRead(5000)) return;
    m_address = QString::fromUtf8(m_daemon->readLine()).trimmed();
}

PrivateBus::~PrivateBus() {
    for (const auto& name : m_connections) QDBusConnection::disconnectFromBus(name);
    if (m_daemon->state() != QProcess::NotRunning) {
        m_daemon->terminate();
        if (!m_daemon->waitForFinished(2000)) {
            m_daemon->kill();
            m_daemon->waitForFinished(2000);
        }
    }
}

QDBusConnection PrivateBus::connect(const QString& name) {
    m_connections.append(name);
    return QDBusConnection::connectToBus(m_address, name);
}

}  // namespace quillora::test
