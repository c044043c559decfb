#pragma once

#include "desktop/shortcut/shortcut_settings.h"

#include <QDateTime>
#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace quillora {

// The looping picture of a dictation's rhythm: which of its three steps is active and how each is
// drawn. The step follows the clock, so a view made anew does not restart at the first step.
class ShortcutRhythmBackend : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString mode READ mode WRITE setMode NOTIFY changed)
    Q_PROPERTY(bool reduceMotion READ reduceMotion WRITE setReduceMotion NOTIFY changed)
    // -1 while motion is reduced.
    Q_PROPERTY(int step READ step NOTIFY changed)
    Q_PROPERTY(bool keysPressed READ keysPressed NOTIFY changed)
    Q_PROPERTY(QString pressLabel READ pressLabel NOTIFY changed)
    Q_PROPERTY(QString releaseLabel READ releaseLabel NOTIFY changed)
    Q_PROPERTY(QString accessibleLabel READ accessibleLabel NOTIFY changed)

public:
    static constexpr qint64 tickMilliseconds = 1200;

    explicit ShortcutRhythmBackend(QObject* parent = nullptr);

    // The active step at `when`: none under reduced motion, else the 1.2 s ticks since
    // 1 January 2001 UTC, modulo 3.
    [[nodiscard]] static std::optional<int> activeStep(const QDateTime& when, bool reduceMotion);
    // The shortcut is drawn held: only at the first step for `toggle`, through speaking otherwise.
    [[nodiscard]] static bool pressed(std::optional<int> step, DictationTriggerMode mode);

    [[nodiscard]] QString mode() const { return m_mode; }
    void setMode(const QString& mode);
    [[nodiscard]] bool reduceMotion() const { return m_reduceMotion; }
    // Takes effect at once rather than at the next tick.
    void setReduceMotion(bool reduce);
    [[nodiscard]] int step() const { return m_step ? *m_step : -1; }
    [[nodiscard]] bool keysPressed() const;
    [[nodiscard]] QString pressLabel() const;
    [[nodiscard]] QString releaseLabel() const;
    [[nodiscard]] QString accessibleLabel() const;
    // Reads the clock; the view calls it at each tick.
    Q_INVOKABLE void tick();
    void tickAt(const QDateTime& when);

Q_SIGNALS:
    void changed();

private:
    [[nodiscard]] DictationTriggerMode triggerMode() const;

    QString m_mode = QStringLiteral("hold");
    bool m_reduceMotion = false;
    std::optional<int> m_step;
};

}  // namespace quillora
