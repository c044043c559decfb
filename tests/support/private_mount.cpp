#include "support/private_mount.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QStandardPaths>

#include <unistd.h>

namespace quillora::test {

namespace {

QStringList unshareArguments() {
    // A user namespace lends an unprivileged user the right to mount there.
    return ::geteuid() == 0 ? QStringList{QStringLiteral("-m")}
                            : QStringList{QStringLiteral("-r"), QStringLiteral("-m")};
}

QProcess* start(QProcess& process, const QString& folder, int megabytes, const QStringList& command) {
    QStringList arguments = unshareArguments();
    arguments
        << QStringLiteral("--propagation") << QStringLiteral("private") << QStringLiteral("sh") << QStringLiteral("-c")
        << QStringLiteral("mount -t tmpfs -o size=%1m,mode=0700 quillora-test \"$0\" && exec \"$@\"").arg(megabytes)
        << folder << command;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("unshare"), arguments);
    return &process;
}

}  // namespace

PrivateMount::PrivateMount()
    : m_folder(m_temporary.filePath(QStringLiteral("disk"))), m_made(QDir().mkpath(m_folder)) {}

std::optional<QString> PrivateMount::unavailable() const {
    if (QStandardPaths::findExecutable(QStringLiteral("unshare")).isEmpty()) return QStringLiteral("no unshare here");
    QProcess probe;
    start(probe, m_folder, 1, {QStringLiteral("true")});
    if (!probe.waitForFinished(30000) || probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0)
        return QStringLiteral("a private mount namespace isn't allowed here: ") +
               QString::fromLocal8Bit(probe.readAll()).trimmed();
    return std::nullopt;
}

PrivateMount::Outcome PrivateMount::run(int megabytes, const QString& test, const char* variable,
                                        QProcessEnvironment environment) const {
    environment.insert(QLatin1String(variable), m_folder);
    QProcess process;
    QProcessEnvironment merged = QProcessEnvironment::systemEnvironment();
    merged.insert(environment);
    process.setProcessEnvironment(merged);
    start(process, m_folder, megabytes,
          {QCoreApplication::applicationFilePath(), QStringLiteral("--gtest_also_run_disabled_tests"),
           QStringLiteral("--gtest_filter=") + test});
    Outcome outcome;
    if (!process.waitForFinished(240000)) {
        process.kill();
        process.waitForFinished();
        outcome.output = QStringLiteral("timed out\n");
    }
    outcome.output += QString::fromLocal8Bit(process.readAll());
    if (process.exitStatus() == QProcess::NormalExit) outcome.exitCode = process.exitCode();
    return outcome;
}

}  // namespace quillora::test
