#pragma once

#include "desktop/shortcut/shortcut_application.h"

#include <xcb/xcb.h>

namespace quillora {

// The applications of the window manager's client list (_NET_CLIENT_LIST), one per process id
// (_NET_WM_PID), named by their WM_CLASS class. Quitting asks each of the application's windows to
// close (_NET_CLOSE_WINDOW); the application has ended when none of them is left.
class X11RunningApplications : public ShortcutApplications {
public:
    explicit X11RunningApplications(const QString& display = {});
    ~X11RunningApplications() override;
    X11RunningApplications(const X11RunningApplications&) = delete;
    X11RunningApplications& operator=(const X11RunningApplications&) = delete;

    std::vector<ShortcutApplication> running() override;
    bool requestQuit(const ShortcutApplication& application) override;
    bool isTerminated(const ShortcutApplication& application) override;

private:
    struct Application;
    xcb_atom_t atom(const char* name);
    std::vector<xcb_window_t> clientList();
    bool connected();

    QString m_display;
    xcb_connection_t* m_connection = nullptr;
    xcb_window_t m_root = 0;
};

}  // namespace quillora
