#pragma once

#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtCore/QAbstractNativeEventFilter>

#include <functional>
#include <optional>
#include <vector>

namespace quillora {

// Reports whether an item is really on screen: its window exposed, mapped, not minimised and not
// fully covered by other windows (X visibility events), the item effectively visible and inside the
// clipping ancestors (Flickables) that hold it. Reports arrive after the current main-thread work,
// and only when the answer changes.
class OrbVisibilityReader : public QObject, public QAbstractNativeEventFilter {
    Q_OBJECT
public:
    OrbVisibilityReader(QQuickItem* item, std::function<void(bool)> changed);
    ~OrbVisibilityReader() override;

    void refresh();
    [[nodiscard]] bool computeVisible() const;
    [[nodiscard]] std::optional<bool> lastReported() const { return m_lastReported; }

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void attach();
    void stop();
    void report(bool visible);

    QQuickItem* m_item;
    std::function<void(bool)> m_changed;
    QPointer<QQuickWindow> m_window;
    std::vector<QMetaObject::Connection> m_connections;
    std::optional<bool> m_lastReported;
    bool m_obscured = false;
    unsigned m_windowId = 0;
};

}  // namespace quillora
