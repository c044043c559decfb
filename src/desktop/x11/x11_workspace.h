#pragma once

#include <QDateTime>
#include <QString>

#include <xcb/xcb.h>

#include <mutex>
#include <optional>
#include <vector>

namespace quillora {

// A running application as the window manager shows it: the process of a client window.
struct X11Application {
    qint32 pid = 0;
    std::optional<QDateTime> launchDate;
    QString bundleID;  // "" when no desktop entry names it
    QString name;      // the entry's Name, "" without one
    xcb_window_t window = 0;
};

// The workspace over X11: the active window's application (_NET_ACTIVE_WINDOW's _NET_WM_PID),
// the client list, the modifier keys held now and the synthetic Ctrl+V (XTest). Safe from any
// thread: one connection, one operation at a time.
class X11Workspace {
public:
    explicit X11Workspace(const QString& display = {});
    ~X11Workspace();
    X11Workspace(const X11Workspace&) = delete;
    X11Workspace& operator=(const X11Workspace&) = delete;

    // The process-wide workspace on $DISPLAY.
    [[nodiscard]] static X11Workspace& shared();

    [[nodiscard]] std::optional<X11Application> frontmost();
    [[nodiscard]] std::optional<X11Application> application(xcb_window_t window);
    // One entry per process of _NET_CLIENT_LIST, in list order.
    [[nodiscard]] std::vector<X11Application> clients();
    // The running application with this process id, when one of its windows is a client.
    [[nodiscard]] std::optional<X11Application> running(qint32 pid);
    // Shift, Control, Alt (Mod1) or Super (Mod4) held; Caps Lock and Num Lock don't count.
    [[nodiscard]] bool modifiersHeld();
    // Ctrl+V through XTest, with the key code that carries "v" in any group; Ctrl+Shift+V with
    // `shift`, as terminals paste.
    bool postPaste(bool shift = false);
    // The display offers XTest, so synthetic key events can be sent.
    [[nodiscard]] bool canPostEvents();

    [[nodiscard]] QString display() const { return m_display; }

private:
    bool connected();
    xcb_atom_t atom(const char* name);
    std::optional<X11Application> describe(xcb_window_t window);

    QString m_display;
    std::mutex m_mutex;
    xcb_connection_t* m_connection = nullptr;
    xcb_window_t m_root = 0;
};

}  // namespace quillora
