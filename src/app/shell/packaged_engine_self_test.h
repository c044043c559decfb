#pragma once

#include "kit/models/model_spec.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <optional>

namespace quillora {

// The command-line check that the installed speech model loads and recognises a file:
// `quillora [...] --verify-audio <audio> <output> [language]`. It writes the recognition as JSON
// and answers with the process's exit status; nothing else of the application runs.
namespace PackagedEngineSelfTest {

inline constexpr auto flag = "--verify-audio";

enum Status { written = 0, failed = 1, wrongArguments = 2 };

// Where the check finds its files; the installed ones unless a test says otherwise.
struct Setup {
    ModelSpec speech = ModelSpec::speech();
    ModelSpec armenianAdapter = ModelSpec::armenianAdapter();
    QString root = AppPaths::support();
    QString defaultsFile;  // the standard settings file when empty
    ModelDelivery delivery = configuredModelDelivery();
};

// Whether the arguments ask for the check, before anything of the application is built.
[[nodiscard]] bool requested(int argc, char** argv);

// The whole check: reads its arguments, runs, and answers the exit status. A failure's line goes
// to `failureLine` (without the line feed). Main thread, with an event loop running.
[[nodiscard]] QCoro::Task<int> run(QStringList arguments, Setup setup, QString* failureLine);

// The process's part: a display-less application that runs the check and exits with its status.
[[nodiscard]] int verifyPackagedEngine(int argc, char** argv);

}  // namespace PackagedEngineSelfTest

}  // namespace quillora
