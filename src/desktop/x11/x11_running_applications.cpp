#include "desktop/x11/x11_running_applications.h"

#include "desktop/x11/x11_atoms.h"
#include "desktop/x11/x11_key_grab.h"

#include <QByteArray>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>

namespace quillora {

struct X11RunningApplications::Application : ShortcutApplication::Handle {
    qint32 pid = 0;
    std::vector<xcb_window_t> windows;
};

X11RunningApplications::X11RunningApplications(const QString& display) : m_display(display) {}

X11RunningApplications::~X11RunningApplications() {
    if (m_connection) xcb_disconnect(m_connection);
}

bool X11RunningApplications::connected() {
    if (m_connection && !xcb_connection_has_error(m_connection)) return true;
    if (m_connection) xcb_disconnect(m_connection);
    const QByteArray name = m_display.toLocal8Bit();
    m_connection = xcb_connect(name.isEmpty() ? nullptr : name.constData(), nullptr);
    if (xcb_connection_has_error(m_connection)) return false;
    m_root = X11KeyGrab::rootWindow(m_connection);
    return true;
}

xcb_atom_t X11RunningApplications::atom(const char* name) { return internAtom(m_connection, name); }

namespace {

QByteArray property(xcb_connection_t* c, xcb_window_t window, xcb_atom_t name, xcb_atom_t type) {
    auto* reply = xcb_get_property_reply(c, xcb_get_property(c, 0, window, name, type, 0, 4096), nullptr);
    QByteArray bytes;
    if (reply) {
        bytes =
            QByteArray(static_cast<const char*>(xcb_get_property_value(reply)), xcb_get_property_value_length(reply));
    }
    std::free(reply);
    return bytes;
}

}  // namespace

std::vector<xcb_window_t> X11RunningApplications::clientList() {
    const auto bytes = property(m_connection, m_root, atom("_NET_CLIENT_LIST"), XCB_ATOM_WINDOW);
    std::vector<xcb_window_t> windows(std::size_t(bytes.size()) / sizeof(xcb_window_t));
    std::memcpy(windows.data(), bytes.constData(), windows.size() * sizeof(xcb_window_t));
    return windows;
}

std::vector<ShortcutApplication> X11RunningApplications::running() {
    if (!connected()) return {};
    const auto pidAtom = atom("_NET_WM_PID");
    std::map<qint32, std::shared_ptr<Application>> byPid;
    std::map<qint32, QString> names;
    std::vector<qint32> order;
    for (auto window : clientList()) {
        const auto pidBytes = property(m_connection, window, pidAtom, XCB_ATOM_CARDINAL);
        if (pidBytes.size() < 4) continue;  // without a process id it cannot be told apart
        std::uint32_t pid = 0;
        std::memcpy(&pid, pidBytes.constData(), 4);
        if (qint32(pid) == qint32(::getpid())) continue;
        auto& app = byPid[qint32(pid)];
        if (!app) {
            app = std::make_shared<Application>();
            app->pid = qint32(pid);
            order.push_back(app->pid);
            // WM_CLASS is "instance\0Class\0"; the class is the application's name.
            const auto parts = property(m_connection, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING).split('\0');
            QString name = parts.size() > 1 ? QString::fromUtf8(parts[1]) : QString();
            if (name.isEmpty() && !parts.isEmpty()) name = QString::fromUtf8(parts[0]);
            names[app->pid] = name.isEmpty() ? QStringLiteral("App (%1)").arg(pid) : name;
        }
        app->windows.push_back(window);
    }
    std::vector<ShortcutApplication> list;
    for (auto pid : order) list.push_back({byPid[pid], pid, names[pid]});
    return list;
}

bool X11RunningApplications::requestQuit(const ShortcutApplication& application) {
    const auto* app = dynamic_cast<const Application*>(application.application.get());
    if (!app || !connected()) return false;
    const auto close = atom("_NET_CLOSE_WINDOW");
    if (close == XCB_ATOM_NONE) return false;
    for (auto window : app->windows) {
        xcb_client_message_event_t message{};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = window;
        message.type = close;
        message.data.data32[0] = XCB_CURRENT_TIME;
        message.data.data32[1] = 2;  // from a pager or tool acting for the user
        xcb_send_event(m_connection, 0, m_root,
                       XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&message));
    }
    xcb_flush(m_connection);
    return !xcb_connection_has_error(m_connection);
}

bool X11RunningApplications::isTerminated(const ShortcutApplication& application) {
    const auto* app = dynamic_cast<const Application*>(application.application.get());
    if (!app || !connected()) return true;
    const auto clients = clientList();
    return std::none_of(app->windows.begin(), app->windows.end(),
                        [&](xcb_window_t w) { return std::find(clients.begin(), clients.end(), w) != clients.end(); });
}

}  // namespace quillora
