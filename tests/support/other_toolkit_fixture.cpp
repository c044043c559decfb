#include "support/other_toolkit_fixture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <functional>

namespace quillora::test {

namespace {

bool waitFor(const std::function<bool()>& done, int timeoutMs = 10000) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(5);
    }
    return true;
}

}  // namespace

OtherToolkitApp::OtherToolkitApp(AccessibilityFixture& fixture) : m_fixture(fixture) {
    fixture.writeDesktopEntry(QStringLiteral("plain-notes"), QStringLiteral("Plain Notes"),
                              QStringLiteral("plain-notes"));
    m_process.setEnvironment(fixture.environment());
    m_process.setStandardErrorFile(QProcess::nullDevice());
    m_process.start(QStringLiteral(QUILLORA_OTHER_TOOLKIT_APP), {fixture.accessibilityBusAddress()});
    if (!m_process.waitForStarted(10000)) return;
    QByteArray line;
    waitFor([&] {
        if (m_process.canReadLine()) line = m_process.readLine();
        m_process.waitForReadyRead(10);
        return !line.isEmpty() || m_process.state() != QProcess::Running;
    });
    // It printed "ready" once the registry answered its embedding, so the registry lists it.
    if (!line.startsWith("ready")) return;
    m_window = fixture.createWindow(m_process.processId(), "plain-notes");
}

OtherToolkitApp::~OtherToolkitApp() {
    if (m_window) m_fixture.forget(m_window);
    if (m_process.state() == QProcess::Running) {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(2000)) {
            m_process.kill();
            m_process.waitForFinished(2000);
        }
    }
}

QByteArray OtherToolkitApp::send(const QByteArray& command) {
    if (m_process.state() != QProcess::Running) return {};
    m_process.write(command + '\n');
    m_process.waitForBytesWritten(10000);
    QByteArray line;
    waitFor(
        [&] {
            if (m_process.canReadLine()) {
                line = m_process.readLine().trimmed();
                return true;
            }
            m_process.waitForReadyRead(5);
            return m_process.state() != QProcess::Running;
        },
        30000);
    return line;
}

void OtherToolkitApp::focus() { m_fixture.activate(m_window); }

bool OtherToolkitApp::setText(const QString& text) { return send("text " + text.toUtf8().toPercentEncoding()) == "ok"; }

bool OtherToolkitApp::setCaret(qint64 characters) { return send("caret " + QByteArray::number(characters)) == "ok"; }

bool OtherToolkitApp::type(const QString& text) { return send("type " + text.toUtf8().toPercentEncoding()) == "ok"; }

OtherToolkitApp::Value OtherToolkitApp::value() {
    const auto words = send("print").split(' ');
    if (words.size() < 3 || words[0] != "value") return {};
    return {words[1] == "-" ? QString() : QString::fromUtf8(QByteArray::fromPercentEncoding(words[1])),
            words[2].toLongLong()};
}

}  // namespace quillora::test
