#pragma once

#include "app/indicator/capsule_model.h"
#include "app/shell/transparent_hosting_view.h"

#include <QQmlEngine>
#include <QSizeF>

#include <functional>
#include <memory>

namespace quillora {

// The floating panel that shows the recording indicator: a frameless tool window above every other,
// which never takes the input focus from the application being dictated into. It shows itself while
// the capsule has something to show and hides otherwise; placing it on screen is the shell's.
class RecordingIndicator : public TransparentHostingView {
    Q_OBJECT

public:
    // `sizeChanged` gets the capsule's size plus 40 each way whenever it changes while shown. A
    // window `placedByHost` leaves its showing, hiding and frame to the panel that hosts it.
    RecordingIndicator(QQmlEngine& engine, CapsuleModel& model, std::function<void(QSizeF)> sizeChanged = {},
                       bool placedByHost = false);

    [[nodiscard]] static Qt::WindowFlags panelFlags() {
        return Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus;
    }
    [[nodiscard]] QString errors() const { return m_errors; }
    [[nodiscard]] QSizeF reportedSize() const { return m_reported; }

private:
    void follow();

    CapsuleModel& m_model;
    std::function<void(QSizeF)> m_sizeChanged;
    bool m_placedByHost = false;
    QString m_errors;
    QSizeF m_reported;
};

}  // namespace quillora
