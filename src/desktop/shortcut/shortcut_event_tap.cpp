#include "desktop/shortcut/shortcut_event_tap.h"

#include "desktop/x11/x11_key_grab.h"
#include "desktop/x11/x11_key_map.h"
#include "foundation/diagnostics.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xinput.h>

#include <bitset>
#include <chrono>
#include <cstdlib>
#include <memory>

namespace quillora {

namespace {

using Kind = ShortcutAction::Kind;

double steadyNow() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct RawEventMask {
    xcb_input_event_mask_t head;
    std::uint32_t mask;
};

// One key's press or release as the server told it.
struct KeyInput {
    std::uint8_t keycode;
    bool press;
    bool repeatFlag;
};

}  // namespace

// One X connection of the listener with the keys it has seen down.
struct ShortcutEventTap::Connection {
    xcb_connection_t* connection = nullptr;
    xcb_window_t root = 0;
    std::uint8_t xinputOpcode = 0;
    std::bitset<256> down;
    std::optional<ShortcutBinding> grabbedKey;
    bool grabbedEscape = false;
    // The whole keyboard, held while a capture runs and until every key pressed meanwhile is up,
    // so neither a press nor its release reaches the focused application.
    bool grabbedKeyboard = false;
    std::bitset<256> pressedWhileGrabbed;
    bool grabRefusedNoted = false;

    ~Connection() {
        if (connection) xcb_disconnect(connection);
    }

    bool open(const QString& display) {
        const QByteArray name = display.toLocal8Bit();
        connection = xcb_connect(name.isEmpty() ? nullptr : name.constData(), nullptr);
        if (xcb_connection_has_error(connection)) return false;
        root = X11KeyGrab::rootWindow(connection);
        const auto* extension = xcb_get_extension_data(connection, &xcb_input_id);
        if (!extension || !extension->present) return false;
        xinputOpcode = extension->major_opcode;
        // Raw events reach every client that selects them, grabs or not, from XInput 2.1 on.
        auto* version =
            xcb_input_xi_query_version_reply(connection, xcb_input_xi_query_version(connection, 2, 2), nullptr);
        const bool recent = version && (version->major_version > 2 || version->minor_version >= 1);
        std::free(version);
        if (!recent) return false;
        RawEventMask mask{{XCB_INPUT_DEVICE_ALL_MASTER, 1},
                          XCB_INPUT_XI_EVENT_MASK_RAW_KEY_PRESS | XCB_INPUT_XI_EVENT_MASK_RAW_KEY_RELEASE |
                              XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_PRESS};
        auto cookie = xcb_input_xi_select_events_checked(connection, root, 1, &mask.head);
        if (auto* error = xcb_request_check(connection, cookie)) {
            std::free(error);
            return false;
        }
        // Keys already down when the listener starts, so a held modifier is known.
        if (auto* keymap = xcb_query_keymap_reply(connection, xcb_query_keymap(connection), nullptr)) {
            for (int i = 0; i < 256; ++i) {
                if (keymap->keys[i / 8] & (1 << (i % 8))) down.set(std::size_t(i));
            }
            std::free(keymap);
        }
        return true;
    }

    [[nodiscard]] ShortcutModifiers heldModifiers() const {
        ShortcutModifiers m;
        for (int i = 0; i < 256; ++i) {
            if (down.test(std::size_t(i))) m.insert(X11KeyMap::modifierFlag(std::uint8_t(i)));
        }
        return m;
    }

    // Keeps the grabs in step with what the listener should swallow now.
    void updateGrabs(const std::optional<ShortcutBinding>& key, bool escape) {
        if (grabbedKey != key) {
            if (grabbedKey) X11KeyGrab::ungrab(connection, root, *grabbedKey);
            grabbedKey.reset();
            if (key) {
                const auto result = X11KeyGrab::grab(connection, root, *key);
                if (result == X11KeyGrab::Result::grabbed) {
                    grabbedKey = key;
                } else {
                    qCInfo(Diagnostics::shortcut(), "listener grab key=%hu status=%d", *key->keyCode, int(result));
                }
            }
        }
        const ShortcutBinding escapeKey(ShortcutTapState::escapeKey, {});
        if (grabbedEscape != escape) {
            if (grabbedEscape) X11KeyGrab::ungrab(connection, root, escapeKey);
            grabbedEscape = escape && X11KeyGrab::grab(connection, root, escapeKey) == X11KeyGrab::Result::grabbed;
        }
        xcb_flush(connection);
    }

    void updateKeyboardGrab(bool capturing) {
        if (capturing && !grabbedKeyboard) {
            auto* reply = xcb_grab_keyboard_reply(connection,
                                                  xcb_grab_keyboard(connection, 0, grabWindow(), XCB_CURRENT_TIME,
                                                                    XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC),
                                                  nullptr);
            grabbedKeyboard = reply && reply->status == XCB_GRAB_STATUS_SUCCESS;
            // Another client holds the keyboard (an open menu, a password prompt): asked again on
            // the next turn of the loop.
            if (!grabbedKeyboard && !grabRefusedNoted)
                qCInfo(Diagnostics::shortcut(), "listener capture grab status=%d", reply ? int(reply->status) : -1);
            grabRefusedNoted = !grabbedKeyboard;
            std::free(reply);
            pressedWhileGrabbed.reset();
        } else if (!capturing && grabbedKeyboard && (pressedWhileGrabbed & down).none()) {
            releaseKeyboard();
        }
    }

    // The window that has the input focus, else the root. A grab on another window moves the focus
    // to it for the grab's length, and Qt takes that for the application going inactive, which ends
    // the capture being recorded in Quillora's own window.
    xcb_window_t grabWindow() {
        auto* reply = xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr);
        const xcb_window_t focus = reply ? reply->focus : xcb_window_t(XCB_NONE);
        std::free(reply);
        return focus == XCB_NONE || focus == XCB_INPUT_FOCUS_POINTER_ROOT ? root : focus;
    }

    void releaseKeyboard() {
        if (!grabbedKeyboard) return;
        xcb_ungrab_keyboard(connection, XCB_CURRENT_TIME);
        xcb_flush(connection);
        grabbedKeyboard = false;
        grabRefusedNoted = false;
        pressedWhileGrabbed.reset();
    }
};

ShortcutEventTap::ShortcutEventTap(ShortcutActionStream& output, Trusted trusted, QString display)
    : m_output(output), m_trusted(std::move(trusted)), m_display(std::move(display)) {
    m_wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

ShortcutEventTap::~ShortcutEventTap() {
    {
        std::lock_guard lock(m_mutex);
        m_state.stopping = true;
        m_state.restart = false;
        m_state.destroying = true;
    }
    wake();
    if (m_thread.joinable()) m_thread.join();
    if (m_wakeFd >= 0) ::close(m_wakeFd);
}

void ShortcutEventTap::wake() {
    const std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(m_wakeFd, &one, sizeof one);
}

void ShortcutEventTap::yieldAll(const std::vector<ShortcutAction>& actions) {
    for (const auto& action : actions) m_output.yield(action);
}

void ShortcutEventTap::start(const ShortcutBinding& binding) {
    {
        std::lock_guard lock(m_mutex);
        m_state.keys.matcher.setBinding(binding);
        if (m_state.running) {
            if (m_state.stopping) {
                m_state.stopping = false;
                m_state.restart = true;
            }
        } else {
            m_state.running = true;
            m_state.stopping = false;
            // The previous thread set `running` to false as its last step, so joining is immediate.
            if (m_thread.joinable()) m_thread.join();
            m_thread = std::thread([this] { run(); });
        }
    }
    wake();
}

void ShortcutEventTap::stop() {
    bool wasActive = false;
    {
        std::lock_guard lock(m_mutex);
        m_state.stopping = true;
        m_state.restart = false;
        wasActive = m_state.keys.matcher.reset();
        m_state.holdDeadline.reset();
    }
    wake();
    if (wasActive) m_output.yield(ShortcutAction::of(Kind::interrupted));
}

void ShortcutEventTap::rebind(const ShortcutBinding& binding) {
    bool wasActive = false;
    {
        std::lock_guard lock(m_mutex);
        wasActive = m_state.keys.matcher.active();
        m_state.keys.matcher = ShortcutMatcher(binding);
        m_state.keys.capture.reset();
        m_state.holdDeadline.reset();
    }
    wake();
    if (wasActive) m_output.yield(ShortcutAction::of(Kind::interrupted));
}

void ShortcutEventTap::beginCapture() {
    {
        std::lock_guard lock(m_mutex);
        m_state.keys.capture = ShortcutCapture();
    }
    wake();
}

void ShortcutEventTap::cancelCapture() {
    {
        std::lock_guard lock(m_mutex);
        m_state.keys.capture.reset();
    }
    wake();
}

void ShortcutEventTap::resetMatcher() {
    {
        std::lock_guard lock(m_mutex);
        m_state.keys.matcher.reset();
        m_state.holdDeadline.reset();
    }
}

void ShortcutEventTap::setEscapeCancels(bool cancels) {
    {
        std::lock_guard lock(m_mutex);
        if (m_state.keys.escapeCancels == cancels) return;
        m_state.keys.escapeCancels = cancels;
    }
    wake();
}

std::optional<ShortcutBinding> ShortcutEventTap::grabbedBinding() const {
    std::lock_guard lock(m_mutex);
    return m_state.grabbed;
}

void ShortcutEventTap::waitUntilReleased(std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_mutex);
    m_released.wait_for(lock, timeout, [this] { return !m_state.connected || !m_state.stopping; });
}

bool ShortcutEventTap::isRunning() const {
    std::lock_guard lock(m_mutex);
    return m_state.running;
}

void ShortcutEventTap::run() {
    // A request written to a server that went away must end this connection, which is then made
    // again, not the whole process.
    sigset_t brokenPipe;
    sigemptyset(&brokenPipe);
    sigaddset(&brokenPipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &brokenPipe, nullptr);
    bool reconnecting = false;
    for (;;) {
        const auto end = runConnection(reconnecting);
        std::unique_lock lock(m_mutex);
        m_state.grabbed.reset();
        m_state.connected = false;
        m_released.notify_all();
        if (end == LoopEnd::failed && !reconnecting) {
            m_state.running = false;
            m_state.restart = false;
            lock.unlock();
            m_output.yield(ShortcutAction::availability(false));
            return;
        }
        if (end == LoopEnd::broken) {
            // Like a tap the system switched off: nothing held survives, and the shortcut is not
            // heard until the connection is back.
            auto actions = m_state.keys.disabled();
            m_state.holdDeadline.reset();
            lock.unlock();
            yieldAll(actions);
            m_output.yield(ShortcutAction::availability(false));
            lock.lock();
        }
        if (end == LoopEnd::broken || end == LoopEnd::failed) {
            if (!m_state.stopping) {
                lock.unlock();
                pollfd wakeFd{m_wakeFd, POLLIN, 0};
                ::poll(&wakeFd, 1, int(reconnectInterval * 1000));
                reconnecting = true;
                continue;
            }
        }
        reconnecting = false;
        if (m_state.restart && !m_state.destroying) {
            m_state.restart = false;
            continue;
        }
        m_state.running = false;
        return;
    }
}

ShortcutEventTap::LoopEnd ShortcutEventTap::runConnection(bool reconnecting) {
    Connection x;
    if (!x.open(m_display)) {
        if (!reconnecting) {
            qCInfo(Diagnostics::shortcut(), "listener could not open the X display");
        }
        return LoopEnd::failed;
    }
    bool stopping = false;
    {
        std::lock_guard lock(m_mutex);
        m_state.connected = true;
        m_state.keys.physicalFn = false;
        stopping = m_state.stopping;
    }
    if (stopping) {
        m_output.yield(ShortcutAction::availability(false));
        return LoopEnd::stopped;
    }
    bool announced = false;

    double nextTrustCheck = steadyNow() + trustInterval;
    const int xFd = xcb_get_file_descriptor(x.connection);
    for (;;) {
        std::optional<ShortcutBinding> wantedKey;
        bool wantedEscape = false;
        bool capturing = false;
        std::optional<double> holdDeadline;
        {
            std::lock_guard lock(m_mutex);
            // A stop followed at once by a start ends this loop too, so a fresh one begins.
            if (m_state.stopping || m_state.restart) break;
            const auto& binding = m_state.keys.matcher.binding();
            if (binding.keyCode && !binding.isLoneModifier()) wantedKey = binding;
            capturing = m_state.keys.capture.has_value();
            wantedEscape = m_state.keys.escapeCancels && !capturing;
            holdDeadline = m_state.holdDeadline;
        }
        x.updateGrabs(wantedKey, wantedEscape);
        x.updateKeyboardGrab(capturing);
        {
            std::lock_guard lock(m_mutex);
            m_state.grabbed = x.grabbedKey;
        }
        if (!announced) {
            // After the first grabs, so whoever hears this can rely on them.
            announced = true;
            m_output.yield(ShortcutAction::availability(true));
        }

        const double now = steadyNow();
        double until = nextTrustCheck;
        if (holdDeadline) until = std::min(until, *holdDeadline);
        pollfd fds[2] = {{xFd, POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
        const int timeout = std::max(0, int((until - now) * 1000.0 + 0.999));
        ::poll(fds, 2, timeout);
        if (fds[1].revents & POLLIN) {
            std::uint64_t count = 0;
            [[maybe_unused]] auto bytes = ::read(m_wakeFd, &count, sizeof count);
        }

        while (auto* event = xcb_poll_for_event(x.connection)) {
            std::unique_ptr<xcb_generic_event_t, decltype(&std::free)> owned(event, &std::free);
            const auto type = event->response_type & 0x7F;
            std::optional<KeyInput> input;
            if (type == XCB_KEY_PRESS || type == XCB_KEY_RELEASE) {
                const auto* core = reinterpret_cast<const xcb_key_press_event_t*>(event);
                if (!x.grabbedKeyboard) {
                    // A grabbed key's press makes the keyboard ours until its release, and
                    // toolkits take that as losing the focus (Qt within 100 ms), so the field the
                    // dictation is for would no longer read as focused. The raw events still tell
                    // the release.
                    if (type == XCB_KEY_PRESS) {
                        xcb_ungrab_keyboard(x.connection, core->time);
                        xcb_flush(x.connection);
                    }
                    continue;
                }
                // While a capture holds the keyboard the server sends this client its keys as
                // core events instead of raw ones.
                input = KeyInput{core->detail, type == XCB_KEY_PRESS, false};
            } else if (type == XCB_GE_GENERIC) {
                const auto* generic = reinterpret_cast<const xcb_ge_generic_event_t*>(event);
                if (generic->extension != x.xinputOpcode) continue;
                if (generic->event_type == XCB_INPUT_RAW_KEY_PRESS ||
                    generic->event_type == XCB_INPUT_RAW_KEY_RELEASE) {
                    const auto* raw = reinterpret_cast<const xcb_input_raw_key_press_event_t*>(event);
                    input = KeyInput{std::uint8_t(raw->detail), generic->event_type == XCB_INPUT_RAW_KEY_PRESS,
                                     (raw->flags & XCB_INPUT_KEY_EVENT_FLAGS_KEY_REPEAT) != 0};
                } else if (generic->event_type != XCB_INPUT_RAW_BUTTON_PRESS) {
                    continue;
                }
            } else {
                continue;
            }
            std::vector<ShortcutAction> actions;
            {
                std::lock_guard lock(m_mutex);
                if (!input) {
                    actions = m_state.keys.handlePointer();
                    if (!m_state.keys.matcher.holding()) m_state.holdDeadline.reset();
                } else {
                    const bool wasDown = x.down.test(input->keycode);
                    x.down.set(input->keycode, input->press);
                    if (input->press && x.grabbedKeyboard) x.pressedWhileGrabbed.set(input->keycode);
                    TapKeyEvent key;
                    key.code = X11KeyMap::virtualKeyOrUnmapped(input->keycode);
                    if (X11KeyMap::isModifierKey(input->keycode)) {
                        // A held modifier's repeats change nothing.
                        if (input->press && wasDown) continue;
                        key.kind = TapKeyEvent::Kind::flagsChanged;
                    } else {
                        key.kind = input->press ? TapKeyEvent::Kind::down : TapKeyEvent::Kind::up;
                        key.repeated = input->press && (wasDown || input->repeatFlag);
                    }
                    key.flags = x.heldModifiers();
                    auto response = m_state.keys.handleKey(key);
                    actions = std::move(response.actions);
                    if (response.hold) {
                        m_state.holdDeadline = steadyNow() + loneModifierHold;
                    } else if (!m_state.keys.matcher.holding()) {
                        m_state.holdDeadline.reset();
                    }
                }
            }
            yieldAll(actions);
        }
        if (xcb_connection_has_error(x.connection)) {
            qCInfo(Diagnostics::shortcut(), "listener lost its X connection");
            return LoopEnd::broken;
        }

        const double after = steadyNow();
        bool heldAlone = false;
        {
            std::lock_guard lock(m_mutex);
            if (m_state.holdDeadline && after >= *m_state.holdDeadline) {
                m_state.holdDeadline.reset();
                heldAlone = m_state.keys.matcher.holdElapsed();
            }
        }
        if (heldAlone) m_output.yield(ShortcutAction::of(Kind::heldAlone));

        if (after >= nextTrustCheck) {
            nextTrustCheck = after + trustInterval;
            if (m_trusted && !m_trusted()) {
                x.updateGrabs(std::nullopt, false);
                x.releaseKeyboard();
                stop();
                m_output.yield(ShortcutAction::of(Kind::accessibilityLost));
                break;
            }
        }
    }
    x.updateGrabs(std::nullopt, false);
    x.releaseKeyboard();
    return LoopEnd::stopped;
}

}  // namespace quillora
