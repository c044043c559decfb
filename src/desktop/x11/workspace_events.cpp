#include "desktop/x11/workspace_events.h"

#include "desktop/x11/x11_atoms.h"
#include "desktop/x11/x11_workspace.h"

#include <QCoreApplication>

#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace quillora {

namespace {

int pidfd(qint32 pid) { return int(::syscall(SYS_pidfd_open, pid, 0)); }

}  // namespace

WorkspaceEvents::WorkspaceEvents(const QString& display, QObject* parent)
    : QObject(parent), m_workspace(std::make_unique<X11Workspace>(display)) {
    qRegisterMetaType<quillora::AccessibilityApplication>();
    const QByteArray name = (display.isEmpty() ? qEnvironmentVariable("DISPLAY") : display).toLocal8Bit();
    m_connection = xcb_connect(name.isEmpty() ? nullptr : name.constData(), nullptr);
    if (xcb_connection_has_error(m_connection)) return;
    m_activeAtom = internAtom(m_connection, "_NET_ACTIVE_WINDOW");
    m_clientsAtom = internAtom(m_connection, "_NET_CLIENT_LIST");
    const auto root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
    const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(m_connection, root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(m_connection);
    m_notifier = std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(m_connection), QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, [this] { readEvents(); });
    if (const auto front = m_workspace->frontmost()) m_activePid = front->pid;
    clientListChanged();
}

WorkspaceEvents::~WorkspaceEvents() {
    for (auto& [pid, watched] : m_processes) {
        watched.notifier.reset();
        if (watched.fd >= 0) ::close(watched.fd);
    }
    m_notifier.reset();
    if (m_connection) xcb_disconnect(m_connection);
}

WorkspaceEvents& WorkspaceEvents::shared() {
    static auto* events = new WorkspaceEvents(QString(), QCoreApplication::instance());
    return *events;
}

void WorkspaceEvents::readEvents() {
    bool active = false;
    bool clients = false;
    while (auto* event = xcb_poll_for_event(m_connection)) {
        if ((event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY) {
            const auto* property = reinterpret_cast<xcb_property_notify_event_t*>(event);
            active = active || property->atom == m_activeAtom;
            clients = clients || property->atom == m_clientsAtom;
        }
        std::free(event);
    }
    if (clients) clientListChanged();
    if (active) activeWindowChanged();
}

void WorkspaceEvents::activeWindowChanged() {
    const auto front = m_workspace->frontmost();
    if (!front || front->pid == m_activePid) return;
    m_activePid = front->pid;
    Q_EMIT didActivateApplication(AccessibilityApplication(*front));
}

void WorkspaceEvents::clientListChanged() {
    for (const auto& app : m_workspace->clients()) {
        if (m_processes.contains(app.pid)) continue;
        const int fd = pidfd(app.pid);
        if (fd < 0) continue;
        Watched watched{AccessibilityApplication(app), fd,
                        std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read)};
        const auto pid = app.pid;
        connect(watched.notifier.get(), &QSocketNotifier::activated, this, [this, pid] {
            const auto it = m_processes.find(pid);
            if (it == m_processes.end()) return;
            const auto application = it->second.application;
            // The notifier is the sender of this very call: it goes once the call has returned.
            auto* notifier = it->second.notifier.release();
            notifier->setEnabled(false);
            notifier->deleteLater();
            ::close(it->second.fd);
            m_processes.erase(it);
            Q_EMIT didTerminateApplication(application);
        });
        m_processes.emplace(pid, std::move(watched));
    }
}

}  // namespace quillora
