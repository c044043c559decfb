#include "support/media_tools.h"

#include <QProcess>

namespace quillora::test {

bool runTool(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(program, arguments);
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished(2000);
        return false;
    }
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

QString toolOutput(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(5000);
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

bool ffmpeg(QStringList arguments) {
    arguments.insert(arguments.size() - 1, QStringLiteral("-threads"));
    arguments.insert(arguments.size() - 1, QStringLiteral("1"));
    arguments.prepend(QStringLiteral("-y"));
    arguments.prepend(QStringLiteral("error"));
    arguments.prepend(QStringLiteral("-v"));
    return runTool(QStringLiteral("ffmpeg"), arguments);
}

}  // namespace quillora::test
