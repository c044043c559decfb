#pragma once

namespace quillora {

// What the menu, the menu commands and the General settings see of an updater. An edition
// without one holds none, and every update control stays hidden.
class UpdateChecking {
public:
    virtual ~UpdateChecking() = default;

    // Whether the updater checks on its own schedule; the setting is the updater's own.
    [[nodiscard]] virtual bool automaticallyChecks() const = 0;
    virtual void setAutomaticallyChecks(bool on) = 0;
    // A check the user asked for.
    virtual void checkForUpdates() = 0;
};

}  // namespace quillora
