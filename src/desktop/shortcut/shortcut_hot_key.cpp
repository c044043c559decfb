#include "desktop/shortcut/shortcut_hot_key.h"

#include "desktop/x11/x11_key_grab.h"
#include "desktop/x11/x11_key_map.h"
#include "foundation/diagnostics.h"

#include <QSocketNotifier>

#include <xcb/xcb.h>
// xkb.h names a field `explicit`, which C++ reserves.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit

#include <cstdlib>

namespace quillora {

using Kind = ShortcutAction::Kind;

struct ShortcutHotKey::Connection {
    xcb_connection_t* connection = nullptr;
    xcb_window_t root = 0;
    ~Connection() {
        if (connection) xcb_disconnect(connection);
    }
};

ShortcutHotKey::ShortcutHotKey(ShortcutActionStream& output, QString display)
    : m_output(output), m_display(std::move(display)) {}

ShortcutHotKey::~ShortcutHotKey() {
    m_notifier.reset();
    // Closing the connection releases its grabs.
    m_connection.reset();
}

bool ShortcutHotKey::installHandler() {
    if (m_connection && !xcb_connection_has_error(m_connection->connection)) return true;
    m_notifier.reset();
    m_connection.reset();
    m_registered.reset();
    m_escapeRegistered = false;
    auto connection = std::make_unique<Connection>();
    const QByteArray name = m_display.toLocal8Bit();
    connection->connection = xcb_connect(name.isEmpty() ? nullptr : name.constData(), nullptr);
    if (const int status = xcb_connection_has_error(connection->connection)) {
        qCCritical(Diagnostics::shortcut(), "hot-key handler status=%d", status);
        return false;
    }
    auto* c = connection->connection;
    connection->root = X11KeyGrab::rootWindow(c);
    // Detectable auto-repeat: a held key gives repeated presses and a single release, not a
    // release and press pair for every repeat.
    auto* xkb = xcb_xkb_use_extension_reply(c, xcb_xkb_use_extension(c, 1, 0), nullptr);
    const bool haveXkb = xkb && xkb->supported;
    std::free(xkb);
    if (haveXkb) {
        const std::uint32_t flag = XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT;
        std::free(xcb_xkb_per_client_flags_reply(
            c, xcb_xkb_per_client_flags(c, XCB_XKB_ID_USE_CORE_KBD, flag, flag, 0, 0, 0), nullptr));
    }
    m_connection = std::move(connection);
    m_notifier = std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(c), QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [this] { readEvents(); });
    return true;
}

bool ShortcutHotKey::registerBinding(const ShortcutBinding& binding) {
    if (m_registered == binding && m_connection && !xcb_connection_has_error(m_connection->connection)) return true;
    unregister();
    if (!binding.keyCode || binding.needsAccessibility()) return false;
    if (!installHandler()) return false;
    const auto result = X11KeyGrab::grab(m_connection->connection, m_connection->root, binding);
    qCInfo(Diagnostics::shortcut(), "hot-key register key=%hu modifiers=%u status=%d", *binding.keyCode,
           unsigned(X11KeyMap::toXState(binding.modifiers).value_or(0)), int(result));
    if (result != X11KeyGrab::Result::grabbed) return false;
    m_registered = binding;
    return true;
}

void ShortcutHotKey::unregister() {
    if (m_registered && m_connection) {
        X11KeyGrab::ungrab(m_connection->connection, m_connection->root, *m_registered);
    }
    m_registered.reset();
    bool wasHeld = false;
    {
        std::lock_guard lock(m_heldMutex);
        wasHeld = m_held;
        m_held = false;
    }
    if (wasHeld) m_output.yield(ShortcutAction::of(Kind::interrupted));
}

void ShortcutHotKey::setEscapeCancels(bool cancels) {
    const ShortcutBinding escape(std::uint16_t(53), {});
    if (cancels) {
        if (m_escapeRegistered || !installHandler()) return;
        const auto result = X11KeyGrab::grab(m_connection->connection, m_connection->root, escape);
        if (result != X11KeyGrab::Result::grabbed) {
            qCCritical(Diagnostics::shortcut(), "hot-key escape status=%d", int(result));
            return;
        }
        m_escapeRegistered = true;
        m_escapeDown = false;
    } else if (m_escapeRegistered) {
        if (m_connection) X11KeyGrab::ungrab(m_connection->connection, m_connection->root, escape);
        m_escapeRegistered = false;
    }
}

void ShortcutHotKey::readEvents() {
    if (!m_connection) return;
    auto* c = m_connection->connection;
    const auto escapeCode = X11KeyMap::xKeycode(53);
    const auto shortcutCode =
        m_registered && m_registered->keyCode ? X11KeyMap::xKeycode(*m_registered->keyCode) : std::nullopt;
    while (auto* event = xcb_poll_for_event(c)) {
        const auto type = event->response_type & 0x7F;
        if (type == XCB_KEY_PRESS || type == XCB_KEY_RELEASE) {
            const auto* key = reinterpret_cast<const xcb_key_press_event_t*>(event);
            const bool pressed = type == XCB_KEY_PRESS;
            if (m_escapeRegistered && escapeCode && key->detail == *escapeCode) {
                // One Escape per press: its repeats and its release yield nothing.
                if (pressed && !m_escapeDown) m_output.yield(ShortcutAction::of(Kind::escape));
                m_escapeDown = pressed;
            } else if (shortcutCode && key->detail == *shortcutCode) {
                handle(pressed);
            }
        }
        std::free(event);
    }
    if (xcb_connection_has_error(c)) {
        // The display went away: what was grabbed is gone with it.
        qCCritical(Diagnostics::shortcut(), "hot-key handler status=%d", xcb_connection_has_error(c));
        m_notifier.reset();
        unregister();
        m_connection.reset();
        m_escapeRegistered = false;
    }
}

void ShortcutHotKey::handle(bool pressed) {
    bool wasHeld = false;
    {
        std::lock_guard lock(m_heldMutex);
        wasHeld = m_held;
        m_held = pressed;
    }
    // Auto-repeat sends more presses while the key is held: only the first one counts.
    if (pressed && wasHeld) return;
    qCInfo(Diagnostics::shortcut(), "hot-key %s", pressed ? "pressed" : "released");
    if (pressed) {
        m_output.yield(ShortcutAction::of(Kind::pressed));
    } else if (wasHeld) {
        m_output.yield(ShortcutAction::of(Kind::released));
    }
}

}  // namespace quillora
