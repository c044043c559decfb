#pragma once

#include "desktop/shortcut/shortcut_action.h"

#include <QString>

#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

namespace quillora::test {

// Stored key codes the tests press.
namespace keys {
inline constexpr std::uint16_t keyA = 0, keyK = 40, space = 49, escape = 53, leftAlt = 58, leftCtrl = 59, rightAlt = 61;
}  // namespace keys

// Another X client of the test display: it types with XTest and can hold grabs of its own.
class X11TestClient {
public:
    explicit X11TestClient(const QString& display);
    ~X11TestClient();
    X11TestClient(const X11TestClient&) = delete;
    X11TestClient& operator=(const X11TestClient&) = delete;

    [[nodiscard]] bool isConnected() const;
    [[nodiscard]] xcb_connection_t* connection() const { return m_connection; }
    [[nodiscard]] xcb_window_t root() const { return m_root; }

    // Stored key codes; the XTest press goes through the real X keyboard.
    void press(std::uint16_t virtualKey);
    void release(std::uint16_t virtualKey);
    void tap(std::uint16_t virtualKey);
    // The initial binding, Ctrl+Alt+Space, pressed and released in the order a hand does.
    void pressDefaultShortcut();
    void releaseDefaultShortcut();
    void click();
    // Moves the pointer to a point of the root window.
    void moveTo(int x, int y);
    // Waits until the server has handled everything sent so far.
    void sync();
    // Turns the display's key repeat off: Xvfb now and then loses an XTest release while it
    // repeats the key, which then stays held for good. Only holds longer than the repeat delay
    // need it; a press of a held key then repeats nothing.
    void stopKeyRepeat();

    // A grab of this client, as another application would hold one.
    bool grab(std::uint16_t virtualKey, std::uint16_t xModifiers);
    bool grabKeyboard();

private:
    void fake(std::uint8_t type, std::uint8_t detail);

    xcb_connection_t* m_connection = nullptr;
    xcb_window_t m_root = 0;
};

// Runs the event loop until `done` holds or the time-out passes; answers whether it held.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(5));
// Runs the event loop for a while, for checks that nothing more arrives.
void settle(std::chrono::milliseconds time = std::chrono::milliseconds(150));

// Collects what the stream delivers on the main thread.
class ActionRecorder {
public:
    explicit ActionRecorder(ShortcutActionStream& stream);

    std::vector<ShortcutAction> actions;

    bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        return test::waitUntil(done, timeout);
    }
    bool waitForCount(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5));
    void settle(std::chrono::milliseconds time = std::chrono::milliseconds(150)) { test::settle(time); }
    [[nodiscard]] std::vector<ShortcutAction::Kind> kinds() const;
};

}  // namespace quillora::test
