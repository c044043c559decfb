#pragma once

#include "desktop/shortcut/shortcut_action.h"

#include <QString>

#include <memory>
#include <mutex>
#include <optional>

class QSocketNotifier;

namespace quillora {

// The fallback listener when the raw-event listener may not run: the shortcut grabbed with
// XGrabKey on a connection of the main thread. Only a key with modifiers can be grabbed, so chords,
// lone modifiers and bindings with Fn are refused. Detectable auto-repeat is switched on, so X sends
// repeated presses and one release while the key is held.
class ShortcutHotKey {
public:
    explicit ShortcutHotKey(ShortcutActionStream& output, QString display = {});
    ~ShortcutHotKey();
    ShortcutHotKey(const ShortcutHotKey&) = delete;
    ShortcutHotKey& operator=(const ShortcutHotKey&) = delete;

    // True when the grab is in place. False for a binding that needs the listener, when the display
    // cannot be reached, and when another application holds the combination (BadAccess).
    bool registerBinding(const ShortcutBinding& binding);
    void unregister();
    void setEscapeCancels(bool cancels);

    [[nodiscard]] std::optional<ShortcutBinding> registered() const { return m_registered; }
    [[nodiscard]] bool escapeRegistered() const { return m_escapeRegistered; }

private:
    struct Connection;
    bool installHandler();
    void readEvents();
    void handle(bool pressed);

    ShortcutActionStream& m_output;
    QString m_display;
    std::unique_ptr<Connection> m_connection;
    std::unique_ptr<QSocketNotifier> m_notifier;
    std::optional<ShortcutBinding> m_registered;
    bool m_escapeRegistered = false;
    bool m_escapeDown = false;

    std::mutex m_heldMutex;
    bool m_held = false;
};

}  // namespace quillora
