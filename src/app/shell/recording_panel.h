#pragma once

#include "app/indicator/recording_indicator.h"

#include <QObject>
#include <QPointer>
#include <QPropertyAnimation>
#include <QSizeF>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace quillora {

class AccessibilitySettings;

// The floating panel that carries the recording indicator: built on the first show and kept,
// placed at the bottom centre of the screen under the mouse and kept on that display while it
// stays up, faded in on every show and taken away at once. It shows on every workspace and above
// full-screen windows, and never takes the focus. Main thread.
class RecordingPanel : public QObject {
    Q_OBJECT

public:
    static constexpr QSize initialSize{360, 112};
    static constexpr int fadeMilliseconds = 180;
    static constexpr int reducedFadeMilliseconds = 100;

    // `build` makes the indicator window, placed by this panel, reporting its sizes to the callback.
    using Build = std::function<std::unique_ptr<RecordingIndicator>(std::function<void(QSizeF)> sizeChanged)>;
    RecordingPanel(Build build, const AccessibilitySettings& accessibility, QObject* parent = nullptr);
    ~RecordingPanel() override;

    // Builds the hidden indicator window ahead, so that the first show after a launch costs no more
    // than a later one.
    void prepare();
    void showIndicator();
    void hideIndicator();
    // Fits the panel to `size` and places it on its display.
    void resizeIndicator(QSizeF size);
    // Places a visible panel again with its current size, after the screens changed.
    void screensChanged();

    // Absent until prepared or first shown.
    [[nodiscard]] RecordingIndicator* indicator() const { return m_indicator.get(); }
    [[nodiscard]] const std::optional<QString>& indicatorDisplay() const { return m_indicatorDisplay; }
    [[nodiscard]] int fadeDuration() const;

private:
    void build();

    Build m_build;
    const AccessibilitySettings& m_accessibility;
    std::unique_ptr<RecordingIndicator> m_indicator;
    std::optional<QString> m_indicatorDisplay;
    // A size the indicator reported while it was being built, before it could be placed.
    std::optional<QSizeF> m_builtSize;
    QPointer<QPropertyAnimation> m_fade;
};

}  // namespace quillora
