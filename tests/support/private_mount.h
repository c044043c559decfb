#pragma once

#include "support/temp_folder.h"

#include <QProcessEnvironment>
#include <QString>

#include <optional>

namespace quillora::test {

// A folder on which one of this test binary's disabled tests runs in a private mount namespace
// (`unshare -m`, or `unshare -rm` for an unprivileged user) with a small tmpfs mounted there, so
// it can fill a file system of its own.
class PrivateMount {
public:
    PrivateMount();
    [[nodiscard]] const QString& folder() const { return m_folder; }
    // Whether the folder to mount on was made.
    [[nodiscard]] bool made() const { return m_made; }
    // Why such a mount can't be made here, or nothing when it can.
    [[nodiscard]] std::optional<QString> unavailable() const;
    struct Outcome {
        int exitCode = -1;
        QString output;
    };
    // Runs `test` on a tmpfs of `megabytes`, with the folder's path in `variable` besides `environment`.
    [[nodiscard]] Outcome run(int megabytes, const QString& test, const char* variable,
                              QProcessEnvironment environment = {}) const;

private:
    TempFolder m_temporary;
    QString m_folder;
    bool m_made = false;
};

}  // namespace quillora::test
