#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace quillora::test {

// One of this test binary's disabled tests run in a child process that the test kills with SIGKILL at
// a moment it chooses, as a crash or a power cut would stop the application. The child reports its
// progress as lines on standard output.
class CrashChild {
public:
    // Starts `test` ("Suite.DISABLED_Name") with `environment` added to the test's own.
    CrashChild(const QString& test, const QProcessEnvironment& environment);
    ~CrashChild();
    CrashChild(const CrashChild&) = delete;
    CrashChild& operator=(const CrashChild&) = delete;

    // Reads lines until one satisfies `wanted` and returns it; nothing when the child ended first or
    // `limit` passed.
    std::optional<QString> waitFor(const std::function<bool(const QString&)>& wanted, std::chrono::milliseconds limit);
    // Every line read so far.
    [[nodiscard]] const QStringList& lines() const { return m_lines; }
    // Kills the child with SIGKILL and waits for it; false when it had ended by itself.
    bool kill();
    // What the child wrote to standard error, for a failure's message.
    [[nodiscard]] QString errors() const;

private:
    void readLines();

    std::unique_ptr<QProcess> m_process;
    QByteArray m_pending;
    QStringList m_lines;
    int m_delivered = 0;
};

// The number of crash runs: `usual`, or `reliability` when QUILLORA_RELIABILITY is set (the long run
// of `scripts/test --reliability`).
[[nodiscard]] int crashRuns(int usual, int reliability);
// The seed of a crash test's choices: QUILLORA_CRASH_SEED when set, else a fresh one. Printed, so a
// failing run can be repeated.
[[nodiscard]] std::uint32_t crashSeed(const char* test);

}  // namespace quillora::test
