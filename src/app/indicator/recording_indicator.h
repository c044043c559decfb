#pragma once

#include "app/indicator/capsule_model.h"
#include "design/transparent_hosting_view.h"

#include <QQmlEngine>
#include <QRegion>
#include <QSizeF>

#include <functional>
#include <memory>

namespace quillora {

class CompositingManager;

// The floating panel that shows the recording indicator: a frameless tool window above every other,
// which never takes the input focus from the application being dictated into. It shows itself while
// the capsule has something to show and hides otherwise; placing it on screen is the shell's.
// Without a compositing manager nothing blends the window with what lies behind it, so the window
// takes the capsule's own shape (the orb's disc and the panel's rounded rectangle) and draws both solid.
class RecordingIndicator : public TransparentHostingView {
    Q_OBJECT

public:
    // `sizeChanged` gets the capsule's size plus 40 each way whenever it changes while shown. A
    // window `placedByHost` leaves its showing, hiding and frame to the panel that hosts it.
    // `compositing` tells whether the display composites windows; the display's own when none.
    RecordingIndicator(QQmlEngine& engine, CapsuleModel& model, std::function<void(QSizeF)> sizeChanged = {},
                       bool placedByHost = false, CompositingManager* compositing = nullptr);

    [[nodiscard]] static Qt::WindowFlags panelFlags() {
        return Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus;
    }
    [[nodiscard]] QString errors() const { return m_errors; }
    [[nodiscard]] QSizeF reportedSize() const { return m_reported; }
    [[nodiscard]] bool composited() const { return m_composited; }
    // The capsule's outline in window coordinates, as the items stand now.
    [[nodiscard]] QRegion capsuleShape() const;

private:
    void follow();
    void setComposited(bool composited);
    void fitShape();

    CapsuleModel& m_model;
    std::function<void(QSizeF)> m_sizeChanged;
    bool m_placedByHost = false;
    QString m_errors;
    QSizeF m_reported;
    bool m_composited = true;
    QRegion m_shape;
};

}  // namespace quillora
