/*
 * Translates between the trigger modes of the shortcut settings and the raw strings QML works
 * with. No mode is stored here: a choice goes to the settings, and the page refreshes when their
 * modeChanged signal is passed on as changed.
 */
#include "app/pages/settings/dictation_mode_picker_backend.h"

#include <QVariantMap>

namespace quillora {

namespace {

// The order here is the order of the options; a new mode must be added by hand to be offered.
constexpr DictationTriggerMode allModes[] = {DictationTriggerMode::hold, DictationTriggerMode::toggle,
                                             DictationTriggerMode::both};

}  // namespace

void DictationModePickerBackend::setSettings(ShortcutSettings* settings) {
    if (!m_wiring.rewire(m_settings, settings)) return;
    m_wiring.watch(&m_settings, settings, &DictationModePickerBackend::changed, &ShortcutSettings::modeChanged);
    Q_EMIT changed();
}

QVariantList DictationModePickerBackend::options() {
    QVariantList list;
    for (const DictationTriggerMode mode : allModes)
        list << QVariantMap{{QStringLiteral("value"), rawValue(mode)},
                            {QStringLiteral("title"), DictationTriggerTexts::title(mode)}};
    return list;
}

QString DictationModePickerBackend::mode() const {
    return rawValue(m_settings ? m_settings->mode() : DictationTriggerMode::hold);
}

// An unknown raw value, or no settings, leaves the mode as it was.
void DictationModePickerBackend::setMode(const QString& raw) {
    const auto mode = dictationTriggerModeFromRaw(raw);
    if (m_settings && mode) m_settings->setMode(*mode);
}

QString DictationModePickerBackend::detail() const {
    return DictationTriggerTexts::detail(m_settings ? m_settings->mode() : DictationTriggerMode::hold);
}

}  // namespace quillora
