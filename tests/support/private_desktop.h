#pragma once

#include "support/pulse_fixture.h"
#include "support/xvfb_fixture.h"

#include <QByteArray>
#include <QString>

#include <memory>

namespace quillora::test {

// The private X server and sound server a benchmark of the whole controller runs on, with the
// user's session and accessibility buses out of its reach. Made before the application object, so
// that Qt connects to these servers.
class PrivateDesktop {
public:
    PrivateDesktop() {
        if (!m_x.isRunning()) {
            m_problem = QStringLiteral("Xvfb did not start");
            return;
        }
        qputenv("DISPLAY", m_x.display().toLocal8Bit());
        qputenv("QT_QPA_PLATFORM", "xcb");
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        qunsetenv("AT_SPI_BUS_ADDRESS");
        QString problem;
        m_sound = PulseFixture::start(&problem);
        if (!m_sound) m_problem = QStringLiteral("the sound server did not start: ") + problem;
    }
    PrivateDesktop(const PrivateDesktop&) = delete;
    PrivateDesktop& operator=(const PrivateDesktop&) = delete;

    // Empty when both servers run.
    [[nodiscard]] const QString& problem() const { return m_problem; }
    [[nodiscard]] PulseFixture* sound() const { return m_sound.get(); }

private:
    XvfbFixture m_x;
    std::unique_ptr<PulseFixture> m_sound;
    QString m_problem;
};

}  // namespace quillora::test
