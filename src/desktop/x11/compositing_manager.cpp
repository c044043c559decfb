#include "desktop/x11/compositing_manager.h"

#include "desktop/x11/x11_atoms.h"

#include <QByteArray>
#include <QSocketNotifier>

#include <xcb/xfixes.h>

#include <cstdlib>

namespace quillora {

CompositingManager::CompositingManager(const QString& display, QObject* parent) : QObject(parent) {
    const QByteArray name = (display.isEmpty() ? qEnvironmentVariable("DISPLAY") : display).toLocal8Bit();
    int screen = 0;
    m_connection = xcb_connect(name.isEmpty() ? nullptr : name.constData(), &screen);
    if (xcb_connection_has_error(m_connection)) return;
    const QByteArray selection = "_NET_WM_CM_S" + QByteArray::number(screen);
    m_selection = internAtom(m_connection, selection.constData());
    if (m_selection == XCB_ATOM_NONE) return;

    const auto* extension = xcb_get_extension_data(m_connection, &xcb_xfixes_id);
    if (extension && extension->present) {
        m_xfixesEvent = extension->first_event;
        free(xcb_xfixes_query_version_reply(m_connection, xcb_xfixes_query_version(m_connection, 5, 0), nullptr));
        auto roots = xcb_setup_roots_iterator(xcb_get_setup(m_connection));
        for (int i = 0; i < screen && roots.rem > 0; ++i) xcb_screen_next(&roots);
        const xcb_window_t window = xcb_generate_id(m_connection);
        xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, window, roots.data->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
        xcb_xfixes_select_selection_input(m_connection, window, m_selection,
                                          XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                                              XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                                              XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
        xcb_flush(m_connection);
        m_notifier = new QSocketNotifier(xcb_get_file_descriptor(m_connection), QSocketNotifier::Read, this);
        connect(m_notifier, &QSocketNotifier::activated, this, &CompositingManager::readEvents);
    }
    m_running = ownerPresent();
}

CompositingManager::~CompositingManager() {
    delete m_notifier;
    if (m_connection) xcb_disconnect(m_connection);
}

CompositingManager& CompositingManager::shared() {
    static CompositingManager* manager = new CompositingManager();
    return *manager;
}

bool CompositingManager::ownerPresent() {
    if (m_selection == XCB_ATOM_NONE || xcb_connection_has_error(m_connection)) return false;
    auto* reply =
        xcb_get_selection_owner_reply(m_connection, xcb_get_selection_owner(m_connection, m_selection), nullptr);
    const bool owned = reply && reply->owner != XCB_WINDOW_NONE;
    free(reply);
    return owned;
}

void CompositingManager::readEvents() {
    // Events that came in while a reply was awaited wait in the queue, not on the socket.
    for (bool fresh = true;; fresh = false) {
        bool notified = false;
        while (auto* event = fresh ? xcb_poll_for_event(m_connection) : xcb_poll_for_queued_event(m_connection)) {
            if ((event->response_type & 0x7f) == m_xfixesEvent + XCB_XFIXES_SELECTION_NOTIFY) notified = true;
            free(event);
        }
        if (!notified) break;
        const bool running = ownerPresent();
        if (running != m_running) {
            m_running = running;
            Q_EMIT runningChanged(running);
        }
    }
    // A display that went away sends nothing more.
    if (xcb_connection_has_error(m_connection)) m_notifier->setEnabled(false);
}

}  // namespace quillora
