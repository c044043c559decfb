#pragma once

#include "desktop/accessibility/accessibility_application.h"

#include <QObject>
#include <QSocketNotifier>
#include <QString>

#include <xcb/xcb.h>

#include <map>
#include <memory>

namespace quillora {

class X11Workspace;

// The workspace's notifications over X11, on the main thread: an application became active
// (the window manager's _NET_ACTIVE_WINDOW changed to a window of another process) or quit (the
// pidfd of a process of _NET_CLIENT_LIST became readable).
class WorkspaceEvents : public QObject {
    Q_OBJECT
public:
    explicit WorkspaceEvents(const QString& display = {}, QObject* parent = nullptr);
    ~WorkspaceEvents() override;

    // The process-wide one on $DISPLAY, made on first use on the main thread.
    [[nodiscard]] static WorkspaceEvents& shared();

Q_SIGNALS:
    void didActivateApplication(const quillora::AccessibilityApplication& application);
    void didTerminateApplication(const quillora::AccessibilityApplication& application);

private:
    void readEvents();
    void activeWindowChanged();
    void clientListChanged();

    std::unique_ptr<X11Workspace> m_workspace;
    xcb_connection_t* m_connection = nullptr;
    xcb_atom_t m_activeAtom = 0;
    xcb_atom_t m_clientsAtom = 0;
    std::unique_ptr<QSocketNotifier> m_notifier;
    qint32 m_activePid = 0;
    struct Watched {
        AccessibilityApplication application;
        int fd = -1;
        std::unique_ptr<QSocketNotifier> notifier;
    };
    std::map<qint32, Watched> m_processes;
};

}  // namespace quillora
