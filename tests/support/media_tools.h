#pragma once

#include <QString>
#include <QStringList>

namespace quillora::test {

// Runs a command-line tool and waits up to 30 s; true when it ended normally with status 0.
bool runTool(const QString& program, const QStringList& arguments);

// Runs a command-line tool and waits up to 5 s for it; gives what it wrote out, trimmed.
QString toolOutput(const QString& program, const QStringList& arguments);

// Runs ffmpeg quietly, overwriting the output (the last argument) with one encoder thread, so the
// files are the same on any machine.
bool ffmpeg(QStringList arguments);

}  // namespace quillora::test
