#include "support/crash_child.h"

#include <QCoreApplication>

#include <sys/types.h>

#include <csignal>
#include <cstdio>
#include <random>

namespace quillora::test {

CrashChild::CrashChild(const QString& test, const QProcessEnvironment& environment)
    : m_process(std::make_unique<QProcess>()) {
    QProcessEnvironment merged = QProcessEnvironment::systemEnvironment();
    merged.insert(environment);
    m_process->setProcessEnvironment(merged);
    m_process->setProgram(QCoreApplication::applicationFilePath());
    m_process->setArguments(
        {QStringLiteral("--gtest_also_run_disabled_tests"), QStringLiteral("--gtest_filter=") + test});
    m_process->start();
    m_process->waitForStarted(30000);
}

CrashChild::~CrashChild() { kill(); }

void CrashChild::readLines() {
    m_pending += m_process->readAllStandardOutput();
    for (qsizetype end = m_pending.indexOf('\n'); end >= 0; end = m_pending.indexOf('\n')) {
        m_lines << QString::fromUtf8(m_pending.left(end));
        m_pending.remove(0, end + 1);
    }
}

std::optional<QString> CrashChild::waitFor(const std::function<bool(const QString&)>& wanted,
                                           std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        readLines();
        while (m_delivered < m_lines.size()) {
            const QString& line = m_lines[m_delivered++];
            if (wanted(line)) return line;
        }
        if (m_process->state() == QProcess::NotRunning) return std::nullopt;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        m_process->waitForReadyRead(int(std::min<std::int64_t>(left.count(), 100)));
    }
}

bool CrashChild::kill() {
    if (!m_process || m_process->state() == QProcess::NotRunning) return false;
    ::kill(pid_t(m_process->processId()), SIGKILL);
    m_process->waitForFinished(30000);
    readLines();
    return true;
}

QString CrashChild::errors() const { return QString::fromUtf8(m_process->readAllStandardError()); }

int crashRuns(int usual, int reliability) {
    return qEnvironmentVariableIsSet("QUILLORA_RELIABILITY") ? reliability : usual;
}

std::uint32_t crashSeed(const char* test) {
    bool ok = false;
    std::uint32_t seed = qEnvironmentVariable("QUILLORA_CRASH_SEED").toUInt(&ok);
    if (!ok) seed = std::random_device{}();
    std::printf("%s: seed %u (repeat with QUILLORA_CRASH_SEED=%u)\n", test, seed, seed);
    std::fflush(stdout);
    return seed;
}

}  // namespace quillora::test
