#pragma once

#include "desktop/shortcut/shortcut_action.h"
#include "desktop/shortcut/shortcut_tap_state.h"

#include <QString>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace quillora {

// The shortcut listener: a thread with its own X connection that reads XInput2 raw key and button
// events from the root window, so it sees every press and release in any application, lone
// modifiers included. It runs the matcher (or a capture), times the lone-modifier hold, catches
// Escape while asked to, and yields actions into the stream.
//
// A passive listener cannot take keys away from the focused application, so a key binding's chord
// (and a bare Escape while it cancels) is also grabbed with XGrabKey. Chords of modifiers and lone
// modifier keys are not grabbed: grabbing a modifier would break every other shortcut that uses it,
// so those presses also reach the focused application. While a new shortcut is being recorded the
// whole keyboard is grabbed, until the capture has ended and every key pressed during it is up.
class ShortcutEventTap {
public:
    using Trusted = std::function<bool()>;

    // `trusted` is asked every 0.5 s on the listener's thread. An empty display means $DISPLAY.
    ShortcutEventTap(ShortcutActionStream& output, Trusted trusted, QString display = {});
    ~ShortcutEventTap();
    ShortcutEventTap(const ShortcutEventTap&) = delete;
    ShortcutEventTap& operator=(const ShortcutEventTap&) = delete;

    void start(const ShortcutBinding& binding);
    void stop();
    void rebind(const ShortcutBinding& binding);
    void beginCapture();
    void cancelCapture();
    void resetMatcher();
    void setEscapeCancels(bool cancels);

    // The key binding this listener holds a grab for at this moment, so a conflict probe does not
    // count Quillora's own grab.
    [[nodiscard]] std::optional<ShortcutBinding> grabbedBinding() const;
    [[nodiscard]] bool isRunning() const;
    // After stop(): waits, at most `timeout`, until the listener's grabs are released, so another
    // connection of this process can grab the same combination.
    void waitUntilReleased(std::chrono::milliseconds timeout = std::chrono::seconds(1));

    static constexpr double loneModifierHold = ShortcutBinding::loneModifierHold;
    static constexpr double trustInterval = 0.5;
    static constexpr double reconnectInterval = 0.25;

private:
    struct Connection;
    enum class LoopEnd { stopped, broken, failed };

    void run();
    LoopEnd runConnection(bool reconnecting);
    void wake();
    void yieldAll(const std::vector<ShortcutAction>& actions);

    ShortcutActionStream& m_output;
    Trusted m_trusted;
    QString m_display;

    struct State {
        ShortcutTapState keys;
        bool running = false;
        bool stopping = false;
        bool restart = false;
        bool destroying = false;
        std::optional<double> holdDeadline;
        std::optional<ShortcutBinding> grabbed;
        bool connected = false;  // a connection is open, with grabs possibly in place
    };
    mutable std::mutex m_mutex;
    std::condition_variable m_released;
    State m_state;
    int m_wakeFd = -1;
    std::thread m_thread;
};

}  // namespace quillora
