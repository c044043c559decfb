#pragma once

#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSocketNotifier>

#include <xcb/xcb.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace quillora {

// Reports whether an item is really on screen: its window exposed, mapped, not minimised and not
// fully covered by other windows (X visibility events), the item effectively visible and inside the
// clipping ancestors (Flickables) that hold it. Reports arrive after the current main-thread work,
// and only when the answer changes.
//
// The window's X events come on a connection of the reader's own: Qt hands every event it does
// not know itself to Xlib, which shares Qt's connection with the render thread.
class OrbVisibilityReader : public QObject {
    Q_OBJECT
public:
    OrbVisibilityReader(QQuickItem* item, std::function<void(bool)> changed);
    ~OrbVisibilityReader() override;

    void refresh();
    [[nodiscard]] bool computeVisible() const;
    [[nodiscard]] std::optional<bool> lastReported() const { return m_lastReported; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void attach();
    void stop();
    void report(bool visible);
    // Asks for the window's visibility and map events on the own connection, instead of the
    // window watched before.
    void watchWindow(unsigned window);
    void readEvents();

    QQuickItem* m_item;
    std::function<void(bool)> m_changed;
    QPointer<QQuickWindow> m_window;
    std::vector<QMetaObject::Connection> m_connections;
    std::optional<bool> m_lastReported;
    bool m_obscured = false;
    unsigned m_windowId = 0;
    xcb_connection_t* m_connection = nullptr;
    std::unique_ptr<QSocketNotifier> m_notifier;
};

}  // namespace quillora
