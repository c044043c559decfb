#include "support/command_child.h"

#include "support/wait_until.h"

namespace quillora::test {

namespace {

constexpr std::chrono::seconds startLimit{10};
// A command that reads or writes a long document answers later than one that starts.
constexpr std::chrono::seconds answerLimit{30};

}  // namespace

CommandChild::~CommandChild() {
    if (m_process.state() != QProcess::Running) return;
    m_process.closeWriteChannel();
    if (!m_process.waitForFinished(2000)) kill();
}

QByteArray CommandChild::start(const QString& program, const QStringList& arguments, const QStringList& environment) {
    m_process.setEnvironment(environment);
    m_process.setStandardErrorFile(QProcess::nullDevice());
    m_process.start(program, arguments);
    if (!m_process.waitForStarted(int(std::chrono::milliseconds(startLimit).count()))) return {};
    QByteArray line;
    waitUntil(
        [&] {
            if (m_process.canReadLine()) line = m_process.readLine();
            m_process.waitForReadyRead(10);
            return !line.isEmpty() || m_process.state() != QProcess::Running;
        },
        startLimit, QEventLoop::AllEvents, 10, 10);
    return line;
}

QByteArray CommandChild::send(const QByteArray& command) {
    if (m_process.state() != QProcess::Running) return {};
    m_process.write(command + '\n');
    m_process.waitForBytesWritten(int(std::chrono::milliseconds(startLimit).count()));
    QByteArray line;
    waitUntil(
        [&] {
            if (m_process.canReadLine()) {
                line = m_process.readLine().trimmed();
                return true;
            }
            m_process.waitForReadyRead(5);
            return m_process.state() != QProcess::Running;
        },
        answerLimit, QEventLoop::AllEvents, 10, 5);
    return line;
}

void CommandChild::kill() {
    m_process.kill();
    m_process.waitForFinished(2000);
}

}  // namespace quillora::test
