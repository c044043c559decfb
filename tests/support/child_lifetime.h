#pragma once

#include <QProcess>

#include <sys/prctl.h>

#include <csignal>

namespace quillora::test {

// Servers a test starts end with the test process: one that crashed would otherwise leave them
// running, and a tracer that follows children would wait for them for ever.
inline void endsWithThisProcess() { ::prctl(PR_SET_PDEATHSIG, SIGTERM); }

inline void endsWithThisProcess(QProcess& process) {
    process.setChildProcessModifier([] { endsWithThisProcess(); });
}

}  // namespace quillora::test
