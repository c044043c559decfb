#include "support/other_toolkit_fixture.h"

namespace quillora::test {

OtherToolkitApp::OtherToolkitApp(AccessibilityFixture& fixture) : m_fixture(fixture) {
    fixture.writeDesktopEntry(QStringLiteral("plain-notes"), QStringLiteral("Plain Notes"),
                              QStringLiteral("plain-notes"));
    const QByteArray line = m_child.start(QStringLiteral(QUILLORA_OTHER_TOOLKIT_APP),
                                          {fixture.accessibilityBusAddress()}, fixture.environment());
    // It printed "ready" once the registry answered its embedding, so the registry lists it.
    if (!line.startsWith("ready")) return;
    m_window = fixture.createWindow(m_child.processId(), "plain-notes");
}

OtherToolkitApp::~OtherToolkitApp() {
    if (m_window) m_fixture.forget(m_window);
}

QByteArray OtherToolkitApp::send(const QByteArray& command) { return m_child.send(command); }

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
