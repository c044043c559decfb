#pragma once

#include <QString>

#include <memory>
#include <vector>

namespace quillora {

// A running application the user may quit to free a shortcut. `application` is the handle the
// application list gave out; two entries are the same application when their handles are.
struct ShortcutApplication {
    struct Handle {
        virtual ~Handle() = default;
    };
    std::shared_ptr<const Handle> application;
    qint32 id = 0;  // process id, for lists
    QString name;
};

// The running applications, and asking one to quit. Quitting goes through the application's
// windows, never through a process id, which may have been reused by then.
class ShortcutApplications {
public:
    virtual ~ShortcutApplications() = default;
    // Every application with a window of its own, other than this process, in any order.
    [[nodiscard]] virtual std::vector<ShortcutApplication> running() = 0;
    // False when the request could not be sent.
    virtual bool requestQuit(const ShortcutApplication& application) = 0;
    [[nodiscard]] virtual bool isTerminated(const ShortcutApplication& application) = 0;
};

}  // namespace quillora
