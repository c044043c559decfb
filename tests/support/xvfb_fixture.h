#pragma once

#include <QString>

#include <sys/types.h>

namespace quillora::test {

// A private X server for tests: Xvfb on a free display (it picks one and reports it through
// -displayfd), stopped again by the fixture.
class XvfbFixture {
public:
    XvfbFixture();
    // On the first free display from `firstDisplay` up, for tests that restart the server: the
    // lowest numbers are left to other servers, which would take a freed number at once.
    explicit XvfbFixture(int firstDisplay);
    ~XvfbFixture();
    XvfbFixture(const XvfbFixture&) = delete;
    XvfbFixture& operator=(const XvfbFixture&) = delete;

    [[nodiscard]] bool isRunning() const { return m_pid > 0; }
    // ":N"
    [[nodiscard]] QString display() const { return m_display; }

    void stop();
    // Stops the server and starts a new one on the same display, so clients see their connection
    // break and can connect again.
    bool restart();

private:
    bool start(const QString& display);

    pid_t m_pid = -1;
    QString m_display;
};

}  // namespace quillora::test
