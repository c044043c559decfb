#pragma once

#include "support/command_child.h"
#include "support/temp_folder.h"

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <xcb/xcb.h>

#include <chrono>
#include <memory>
#include <vector>

namespace quillora::test {

class XvfbFixture;

// The accessibility stack of a desktop session, private to the tests: a session bus
// (dbus-daemon with its own XDG_RUNTIME_DIR), the accessibility bus of at-spi-bus-launcher with
// IsEnabled set, the registry daemon, and the window manager's part (active window, client list,
// input focus) on the tests' X display. Everything it starts is stopped again.
class AccessibilityFixture {
public:
    AccessibilityFixture();
    ~AccessibilityFixture();
    AccessibilityFixture(const AccessibilityFixture&) = delete;
    AccessibilityFixture& operator=(const AccessibilityFixture&) = delete;

    [[nodiscard]] bool isRunning() const { return m_running; }
    [[nodiscard]] QString display() const { return m_display; }
    [[nodiscard]] QString sessionBusAddress() const { return m_sessionAddress; }
    [[nodiscard]] QString accessibilityBusAddress() const { return m_accessibilityAddress; }
    // Holds applications/<id>.desktop entries; XDG_DATA_HOME of this process while it runs.
    [[nodiscard]] QString dataHome() const { return m_data.path(); }
    [[nodiscard]] QString runtimeDir() const { return m_runtime.path(); }
    // The environment the fixture's processes run with.
    [[nodiscard]] QStringList environment() const;

    // Sets org.a11y.Status IsEnabled on the session bus.
    bool setAccessibilityEnabled(bool enabled);

    // The window manager's part: makes `window` the active window (added to the client list when
    // new) and gives it the input focus.
    void activate(xcb_window_t window);
    // Drops a window from the client list.
    void forget(xcb_window_t window);
    // A window of a pretend application with the given process id and WM_CLASS class.
    xcb_window_t createWindow(qint64 pid, const QByteArray& wmClass);
    void writeDesktopEntry(const QString& id, const QString& name, const QString& wmClass = {});
    [[nodiscard]] xcb_connection_t* connection() const { return m_connection; }

private:
    bool start();
    QProcess* spawn(const QString& program, const QStringList& arguments, const QStringList& extraEnvironment = {});
    void setClientList();
    xcb_atom_t atom(const char* name);

    std::unique_ptr<XvfbFixture> m_xvfb;
    QString m_display;
    TempFolder m_runtime;
    TempFolder m_data;
    QByteArray m_previousDataHome;
    QString m_sessionAddress;
    QString m_accessibilityAddress;
    std::vector<std::unique_ptr<QProcess>> m_processes;
    xcb_connection_t* m_connection = nullptr;
    xcb_window_t m_root = 0;
    std::vector<xcb_window_t> m_clients;
    bool m_running = false;
};

// The Qt Widgets test application under the fixture: its line edit ("line"), text area ("area"),
// password field ("password"), button ("button") and terminal ("terminal", pasting with
// Ctrl+Shift+V only), driven one command at a time; "project"
// adds a row of a button and a pop-up list.
class AccessibilityTestApp {
public:
    explicit AccessibilityTestApp(AccessibilityFixture& fixture,
                                  const QString& id = QStringLiteral("quillora-test-app"));
    ~AccessibilityTestApp();
    AccessibilityTestApp(const AccessibilityTestApp&) = delete;
    AccessibilityTestApp& operator=(const AccessibilityTestApp&) = delete;

    [[nodiscard]] bool isRunning() const { return m_window != 0; }
    [[nodiscard]] qint64 pid() const { return m_child.processId(); }
    [[nodiscard]] xcb_window_t window() const { return m_window; }

    // One command; answers the application's line.
    QByteArray send(const QByteArray& command);
    // Puts the application in front and focuses one of its widgets.
    bool focus(const QByteArray& widget);
    bool setText(const QByteArray& widget, const QString& text);
    bool select(const QByteArray& widget, int start, int length);
    bool type(const QByteArray& widget, const QString& text);
    // The widget's text and its selection (start, length) in UTF-16 units.
    struct Value {
        QString text;
        int start = 0;
        int length = 0;
    };
    Value value(const QByteArray& widget);
    // Owns the clipboard with these formats; a value "!" can't be produced, "#N" is N bytes.
    bool setClipboard(const std::vector<std::pair<QString, QByteArray>>& formats);
    // The clipboard as the application reads it, in the offered order.
    std::vector<std::pair<QString, QByteArray>> clipboard();
    void kill();

    static QByteArray encoded(const QString& text) { return text.toUtf8().toPercentEncoding(); }

private:
    AccessibilityFixture& m_fixture;
    CommandChild m_child;
    xcb_window_t m_window = 0;
};

}  // namespace quillora::test
