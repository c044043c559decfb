#include "desktop/x11/x11_workspace.h"

#include "desktop/x11/application_identity.h"
#include "desktop/x11/x11_atoms.h"
#include "desktop/x11/x11_key_map.h"

#include <QByteArray>

#include <xcb/xtest.h>

#include <cstdlib>
#include <cstring>

namespace quillora {

namespace {

constexpr xcb_keysym_t keysymV = 0x76;
constexpr xcb_keysym_t keysymUpperV = 0x56;
constexpr xcb_keysym_t keysymControlL = 0xffe3;
constexpr xcb_keysym_t keysymShiftL = 0xffe1;

QByteArray property(xcb_connection_t* c, xcb_window_t window, xcb_atom_t name, xcb_atom_t type) {
    auto* reply = xcb_get_property_reply(c, xcb_get_property(c, 0, window, name, type, 0, 4096), nullptr);
    QByteArray bytes;
    if (reply && reply->type != XCB_ATOM_NONE) {
        bytes =
            QByteArray(static_cast<const char*>(xcb_get_property_value(reply)), xcb_get_property_value_length(reply));
    }
    std::free(reply);
    return bytes;
}

std::uint32_t cardinal(const QByteArray& bytes) {
    std::uint32_t value = 0;
    if (bytes.size() >= 4) std::memcpy(&value, bytes.constData(), 4);
    return value;
}

}  // namespace

X11Workspace::X11Workspace(const QString& display)
    : m_display(display.isEmpty() ? qEnvironmentVariable("DISPLAY") : display) {}

X11Workspace& X11Workspace::shared() {
    static X11Workspace workspace;
    return workspace;
}

X11Workspace::~X11Workspace() {
    if (m_connection) xcb_disconnect(m_connection);
}

bool X11Workspace::connected() {
    if (m_connection && !xcb_connection_has_error(m_connection)) return true;
    if (m_connection) xcb_disconnect(m_connection);
    const QByteArray name = m_display.toLocal8Bit();
    m_connection = xcb_connect(name.isEmpty() ? nullptr : name.constData(), nullptr);
    if (xcb_connection_has_error(m_connection)) return false;
    m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
    return true;
}

xcb_atom_t X11Workspace::atom(const char* name) { return internAtom(m_connection, name); }

std::optional<X11Application> X11Workspace::describe(xcb_window_t window) {
    if (window == 0) return std::nullopt;
    const auto pid = cardinal(property(m_connection, window, atom("_NET_WM_PID"), XCB_ATOM_CARDINAL));
    if (pid == 0) return std::nullopt;
    X11Application application;
    application.pid = qint32(pid);
    application.window = window;
    application.launchDate = ApplicationIdentity::launchDate(application.pid);
    const auto gtkId = QString::fromUtf8(property(m_connection, window, atom("_GTK_APPLICATION_ID"), XCB_ATOM_ANY));
    const auto classes = property(m_connection, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING).split('\0');
    const auto instance = classes.size() > 0 ? QString::fromUtf8(classes.at(0)) : QString();
    const auto className = classes.size() > 1 ? QString::fromUtf8(classes.at(1)) : QString();
    if (const auto entry = ApplicationIdentity::entry(gtkId, instance, className)) {
        application.bundleID = ApplicationIdentity::bundleID(entry->id);
        application.name = entry->name;
    }
    return application;
}

std::optional<X11Application> X11Workspace::frontmost() {
    std::lock_guard lock(m_mutex);
    if (!connected()) return std::nullopt;
    const auto active = cardinal(property(m_connection, m_root, atom("_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW));
    return describe(active);
}

std::optional<X11Application> X11Workspace::application(xcb_window_t window) {
    std::lock_guard lock(m_mutex);
    if (!connected()) return std::nullopt;
    return describe(window);
}

std::vector<X11Application> X11Workspace::clients() {
    std::lock_guard lock(m_mutex);
    if (!connected()) return {};
    const auto bytes = property(m_connection, m_root, atom("_NET_CLIENT_LIST"), XCB_ATOM_WINDOW);
    std::vector<X11Application> result;
    for (qsizetype offset = 0; offset + 4 <= bytes.size(); offset += 4) {
        xcb_window_t window = 0;
        std::memcpy(&window, bytes.constData() + offset, 4);
        auto app = describe(window);
        if (!app) continue;
        bool seen = false;
        for (const auto& other : result) seen = seen || other.pid == app->pid;
        if (!seen) result.push_back(std::move(*app));
    }
    return result;
}

std::optional<X11Application> X11Workspace::running(qint32 pid) {
    for (auto& app : clients()) {
        if (app.pid == pid) return app;
    }
    return std::nullopt;
}

bool X11Workspace::modifiersHeld() {
    std::lock_guard lock(m_mutex);
    if (!connected()) return false;
    auto* reply = xcb_query_pointer_reply(m_connection, xcb_query_pointer(m_connection, m_root), nullptr);
    if (!reply) return false;
    const auto mask = reply->mask;
    std::free(reply);
    return (mask & (X11KeyMap::shiftMask | X11KeyMap::controlMask | X11KeyMap::mod1Mask | X11KeyMap::mod4Mask)) != 0;
}

bool X11Workspace::postPaste(bool shift) {
    std::lock_guard lock(m_mutex);
    if (!connected()) return false;
    const auto* setup = xcb_get_setup(m_connection);
    const auto first = setup->min_keycode;
    const auto count = std::uint8_t(setup->max_keycode - setup->min_keycode + 1);
    auto* mapping =
        xcb_get_keyboard_mapping_reply(m_connection, xcb_get_keyboard_mapping(m_connection, first, count), nullptr);
    if (!mapping) return false;
    const auto* syms = xcb_get_keyboard_mapping_keysyms(mapping);
    const int perCode = mapping->keysyms_per_keycode;
    xcb_keycode_t v = 0;
    xcb_keycode_t control = 0;
    xcb_keycode_t shiftKey = 0;
    for (int code = 0; code < count; ++code) {
        for (int i = 0; i < perCode; ++i) {
            const auto sym = syms[code * perCode + i];
            if (!v && (sym == keysymV || sym == keysymUpperV)) v = xcb_keycode_t(first + code);
            if (!control && sym == keysymControlL) control = xcb_keycode_t(first + code);
            if (!shiftKey && sym == keysymShiftL) shiftKey = xcb_keycode_t(first + code);
        }
    }
    std::free(mapping);
    if (!v || !control || (shift && !shiftKey)) return false;
    std::vector<std::pair<std::uint8_t, xcb_keycode_t>> keys{{XCB_KEY_PRESS, control}};
    if (shift) keys.emplace_back(XCB_KEY_PRESS, shiftKey);
    keys.insert(keys.end(), {{XCB_KEY_PRESS, v}, {XCB_KEY_RELEASE, v}});
    if (shift) keys.emplace_back(XCB_KEY_RELEASE, shiftKey);
    keys.emplace_back(XCB_KEY_RELEASE, control);
    for (const auto& [type, code] : keys)
        xcb_test_fake_input(m_connection, type, code, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    auto* sync = xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr);
    std::free(sync);
    return !xcb_connection_has_error(m_connection);
}

bool X11Workspace::canPostEvents() {
    std::lock_guard lock(m_mutex);
    if (!connected()) return false;
    const auto* extension = xcb_get_extension_data(m_connection, &xcb_test_id);
    return extension && extension->present;
}

}  // namespace quillora
