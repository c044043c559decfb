/*
 * Runs an Xvfb child process and learns its display number through a pipe. Both constructors and
 * restart() go through start(), which forks, execs and waits for the server's report; only then is
 * m_display set. m_pid marks a child that still has to be reaped, so stop() does nothing without
 * one, and start() calls it when the report fails to arrive.
 */
#include "support/xvfb_fixture.h"

#include "support/child_lifetime.h"

#include <QByteArray>
#include <QList>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

namespace quillora::test {

namespace {

constexpr int startTimeoutMs = 10000;

}  // namespace

XvfbFixture::XvfbFixture() { start({}); }

// Tries 64 numbers, so 90 covers :90 to :153; if none starts, isRunning() stays false.
XvfbFixture::XvfbFixture(int firstDisplay) {
    for (int display = firstDisplay; display < firstDisplay + 64; ++display) {
        if (start(QStringLiteral(":%1").arg(display))) return;
    }
}

XvfbFixture::~XvfbFixture() { stop(); }

bool XvfbFixture::start(const QString& display) {
    int fds[2];
    if (::pipe(fds) != 0) return false;
    ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    std::vector<std::string> args{"Xvfb"};
    if (!display.isEmpty()) args.push_back(display.toStdString());
    for (const char* a : {"-displayfd", ""}) args.emplace_back(a);
    // Replaces the empty placeholder after -displayfd with the pipe's write end, which has no
    // close-on-exec flag and so survives the exec.
    args.back() = std::to_string(fds[1]);
    for (const char* a : {"-nolisten", "tcp", "-screen", "0", "640x480x24", "-noreset"}) args.emplace_back(a);
    std::vector<char*> argv;
    // The pointers refer into args, so args must not grow from here on. Building argv before the
    // fork keeps allocation out of the child.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    const int quiet = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Only calls a forked child of a threaded process may make.
        endsWithThisProcess();
        // A changed parent id means the parent has already exited.
        if (::getppid() != parent) ::_exit(127);
        ::dup2(quiet, 1);
        ::dup2(quiet, 2);
        ::execvp("Xvfb", argv.data());
        ::_exit(127);
    }
    // The parent must drop its write end, or read() would never see end of file when Xvfb exits
    // early.
    if (quiet >= 0) ::close(quiet);
    ::close(fds[1]);
    if (pid < 0) {
        ::close(fds[0]);
        return false;
    }
    m_pid = pid;

    // Xvfb writes the display number and a line feed once it accepts connections.
    QByteArray number;
    // One deadline covers the whole loop: each poll gets only the time left.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(startTimeoutMs);
    while (!number.endsWith('\n')) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        pollfd p{fds[0], POLLIN, 0};
        if (left <= 0 || ::poll(&p, 1, int(left)) <= 0) break;
        char buffer[32];
        const auto n = ::read(fds[0], buffer, sizeof buffer);
        if (n <= 0) break;
        number.append(buffer, n);
    }
    ::close(fds[0]);
    if (!number.endsWith('\n')) {
        stop();
        return false;
    }
    m_display = QStringLiteral(":") + QString::fromLatin1(number.trimmed());
    return true;
}

void XvfbFixture::stop() {
    if (m_pid <= 0) return;
    ::kill(m_pid, SIGTERM);
    int status = 0;
    // Up to 100 waits of 20 ms, about two seconds, before SIGKILL.
    for (int i = 0; i < 100; ++i) {
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            return;
        }
        ::usleep(20000);
    }
    ::kill(m_pid, SIGKILL);
    ::waitpid(m_pid, &status, 0);
    m_pid = -1;
}

// stop() leaves m_display alone, so the number is still known here.
bool XvfbFixture::restart() {
    const auto display = m_display;
    stop();
    return start(display);
}

}  // namespace quillora::test
