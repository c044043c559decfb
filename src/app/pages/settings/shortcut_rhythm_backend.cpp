#include "app/pages/settings/shortcut_rhythm_backend.h"

#include <QTimeZone>

namespace quillora {

ShortcutRhythmBackend::ShortcutRhythmBackend(QObject* parent) : QObject(parent) {
    m_step = activeStep(QDateTime::currentDateTimeUtc(), m_reduceMotion);
}

void ShortcutRhythmBackend::setMode(const QString& mode) {
    if (mode == m_mode) return;
    m_mode = mode;
    Q_EMIT changed();
}

void ShortcutRhythmBackend::setReduceMotion(bool reduce) {
    if (reduce == m_reduceMotion) return;
    m_reduceMotion = reduce;
    m_step = activeStep(QDateTime::currentDateTimeUtc(), reduce);
    Q_EMIT changed();
}

std::optional<int> ShortcutRhythmBackend::activeStep(const QDateTime& when, bool reduceMotion) {
    if (reduceMotion) return std::nullopt;
    static const QDateTime reference(QDate(2001, 1, 1), QTime(0, 0), QTimeZone::utc());
    const qint64 ticks = reference.msecsTo(when) / tickMilliseconds;
    return int(((ticks % 3) + 3) % 3);
}

bool ShortcutRhythmBackend::pressed(std::optional<int> step, DictationTriggerMode mode) {
    if (!step) return false;
    if (mode == DictationTriggerMode::toggle) return *step == 0;
    return *step == 0 || *step == 1;
}

DictationTriggerMode ShortcutRhythmBackend::triggerMode() const {
    return dictationTriggerModeFromRaw(m_mode).value_or(DictationTriggerMode::hold);
}

bool ShortcutRhythmBackend::keysPressed() const { return pressed(m_step, triggerMode()); }

QString ShortcutRhythmBackend::pressLabel() const {
    return triggerMode() == DictationTriggerMode::toggle ? QStringLiteral("Press") : QStringLiteral("Hold");
}

QString ShortcutRhythmBackend::releaseLabel() const {
    return triggerMode() == DictationTriggerMode::toggle ? QStringLiteral("Press again") : QStringLiteral("Release");
}

QString ShortcutRhythmBackend::accessibleLabel() const {
    return triggerMode() == DictationTriggerMode::toggle
               ? QStringLiteral("Press the shortcut, speak, then press it again, and your words appear.")
               : QStringLiteral("Hold the shortcut, speak, then release it, and your words appear.");
}

void ShortcutRhythmBackend::tick() { tickAt(QDateTime::currentDateTimeUtc()); }

void ShortcutRhythmBackend::tickAt(const QDateTime& when) {
    const auto step = activeStep(when, m_reduceMotion);
    if (step == m_step) return;
    m_step = step;
    Q_EMIT changed();
}

}  // namespace quillora
