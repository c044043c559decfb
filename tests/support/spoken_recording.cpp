#include "support/spoken_recording.h"

#include "support/media_tools.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

namespace quillora::test {

bool writeSpokenRecording(const QString& path, const QString& text) {
    QTemporaryDir folder;
    const QString spoken = folder.filePath(QStringLiteral("spoken.wav"));
    QDir().mkpath(QFileInfo(path).absolutePath());
    return runTool(QStringLiteral("espeak-ng"), {QStringLiteral("-w"), spoken, text}) &&
           runTool(QStringLiteral("sox"), {spoken, QStringLiteral("-r"), QStringLiteral("16000"), QStringLiteral("-c"),
                                           QStringLiteral("1"), QStringLiteral("-b"), QStringLiteral("16"),
                                           QStringLiteral("-e"), QStringLiteral("signed-integer"), path});
}

}  // namespace quillora::test
