#pragma once

#include <QProcessEnvironment>
#include <QString>

#include <optional>

namespace quillora::test {

// Runs one of this test binary's disabled tests in a private mount namespace (`unshare -m`, or
// `unshare -rm` for an unprivileged user) with a small tmpfs of `megabytes` mounted on `folder`, so
// it can fill a file system of its own.
struct PrivateMount {
    // Why such a mount can't be made here, or nothing when it can.
    [[nodiscard]] static std::optional<QString> unavailable(const QString& folder);
    struct Outcome {
        int exitCode = -1;
        QString output;
    };
    [[nodiscard]] static Outcome run(const QString& folder, int megabytes, const QString& test,
                                     const QProcessEnvironment& environment);
};

}  // namespace quillora::test
