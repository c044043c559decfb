#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace quillora {

// The accessibility settings that views read when they draw. They come from the desktop portal
// when one answers; transparency is reduced also when no compositing manager runs, since nothing
// behind a window could show through then. Every setter notifies only on a real change.
class AccessibilitySettings : public QObject {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(bool reduceMotion READ reduceMotion WRITE setReduceMotion NOTIFY reduceMotionChanged)
    Q_PROPERTY(bool increasedContrast READ increasedContrast WRITE setIncreasedContrast NOTIFY increasedContrastChanged)
    Q_PROPERTY(bool accessibilityTextSize READ accessibilityTextSize WRITE setAccessibilityTextSize NOTIFY
                   accessibilityTextSizeChanged)
    Q_PROPERTY(
        bool reduceTransparency READ reduceTransparency WRITE setReduceTransparency NOTIFY reduceTransparencyChanged)
    Q_PROPERTY(double textScale READ textScale NOTIFY accessibilityTextSizeChanged)

public:
    // From this text-scaling factor on, text counts as an accessibility size.
    static constexpr double accessibilityScale = 1.5;

    using QObject::QObject;

    [[nodiscard]] bool reduceMotion() const { return m_reduceMotion; }
    void setReduceMotion(bool on);
    [[nodiscard]] bool increasedContrast() const { return m_increasedContrast; }
    void setIncreasedContrast(bool on);
    [[nodiscard]] bool accessibilityTextSize() const { return m_accessibilityTextSize; }
    void setAccessibilityTextSize(bool on);
    [[nodiscard]] bool reduceTransparency() const { return m_reduceTransparency; }
    void setReduceTransparency(bool on);
    // How much larger text is drawn: the desktop's factor, at least the accessibility scale when the
    // flag is set by hand.
    [[nodiscard]] double textScale() const;

    // Applies one desktop setting read from the portal, by its namespace and key.
    void apply(const QString& group, const QString& key, const QVariant& value);
    // Reads the portal's settings and the compositor's presence, then follows the portal's changes,
    // on the session bus or on `bus`.
    void load();
    void load(QDBusConnection bus);
    // Whether a compositing manager owns the screen's selection on this X display.
    [[nodiscard]] static bool compositorRunning();

Q_SIGNALS:
    void reduceMotionChanged();
    void increasedContrastChanged();
    void accessibilityTextSizeChanged();
    void reduceTransparencyChanged();

private Q_SLOTS:
    // Takes the whole message: QtDBus refuses to connect a slot with a variant argument.
    void portalSettingChanged(const QDBusMessage& message);

private:
    bool m_reduceMotion = false;
    bool m_increasedContrast = false;
    bool m_accessibilityTextSize = false;
    bool m_reduceTransparency = false;
    double m_textScale = 1.0;
};

}  // namespace quillora
