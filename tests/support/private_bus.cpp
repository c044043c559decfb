#include "support/private_bus.h"

namespace quillora::test {

PrivateBus::PrivateBus() : m_daemon(std::make_unique<QProcess>()) {
    m_daemon->setStandardErrorFile(QProcess::nullDevice());
    m_daemon->start(QStringLiteral("dbus-daemon"),
                    {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
    if (!m_daemon->waitForStarted(10000)) return;
    while (!m_daemon->canReadLine() && m_daemon->waitForReadyRead(10000)) {
    }
    m_address = QString::fromUtf8(m_daemon->readLine()).trimmed();
}

PrivateBus::~PrivateBus() {
    if (m_daemon->state() == QProcess::NotRunning) return;
    m_daemon->terminate();
    if (!m_daemon->waitForFinished(2000)) {
        m_daemon->kill();
        m_daemon->waitForFinished(2000);
    }
}

}  // namespace quillora::test
