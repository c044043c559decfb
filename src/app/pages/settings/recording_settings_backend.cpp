#include "app/pages/settings/recording_settings_backend.h"

#include "app/pages/settings/shortcut_control_backend.h"
#include "foundation/settings_catalogue.h"
#include "kit/dictation/dictation_trigger.h"
#include "kit/recognition/spoken_number.h"

#include <QVariantMap>

namespace quillora {

void RecordingSettingsBackend::setController(PageController* controller) {
    if (!m_wiring.rewire(m_controller, controller)) return;
    Q_EMIT controllerChanged();
}

void RecordingSettingsBackend::setAppState(AppState* state) {
    if (!m_wiring.rewire(m_appState, state)) return;
    m_wiring.watch(&m_appState, state, &RecordingSettingsBackend::changed, &AppState::changed,
                   &AppState::readinessChanged);
    // The shortcut's detail names what the capabilities hold back.
    m_wiring.watch(&m_appState, state, &RecordingSettingsBackend::shortcutChanged, &AppState::changed,
                   &AppState::readinessChanged);
    Q_EMIT inputsChanged();
    Q_EMIT changed();
    Q_EMIT shortcutChanged();
}

void RecordingSettingsBackend::setShortcuts(ShortcutSettings* shortcuts) {
    if (!m_wiring.rewire(m_shortcuts, shortcuts)) return;
    m_wiring.watch(&m_shortcuts, shortcuts, &RecordingSettingsBackend::shortcutChanged, &ShortcutSettings::modeChanged,
                   &ShortcutSettings::capturingChanged, &ShortcutSettings::statusChanged,
                   &ShortcutSettings::proposalChanged);
    Q_EMIT inputsChanged();
    Q_EMIT shortcutChanged();
}

void RecordingSettingsBackend::setCapture(CaptureModel* capture) {
    if (!m_wiring.rewire(m_capture, capture)) return;
    m_wiring.watch(&m_capture, capture, &RecordingSettingsBackend::changed, &CaptureModel::activityChanged,
                   &CaptureModel::microphonesChanged, &CaptureModel::microphoneChanged,
                   &CaptureModel::chosenMicrophoneChanged, &CaptureModel::chosenMissingChanged);
    m_wiring.watch(&m_capture, capture, &RecordingSettingsBackend::microphonesChanged,
                   &CaptureModel::microphonesChanged, &CaptureModel::chosenMicrophoneChanged,
                   &CaptureModel::chosenMissingChanged);
    m_wiring.watch(&m_capture, capture, &RecordingSettingsBackend::levelChanged, &CaptureModel::levelChanged);
    Q_EMIT inputsChanged();
    Q_EMIT changed();
    Q_EMIT microphonesChanged();
    Q_EMIT levelChanged();
}

void RecordingSettingsBackend::setMicrophoneCheck(MicrophoneCheck* check) {
    if (!m_wiring.rewire(m_check, check)) return;
    m_wiring.watch(&m_check, check, &RecordingSettingsBackend::changed, &MicrophoneCheck::microphoneNoteChanged);
    Q_EMIT inputsChanged();
    Q_EMIT changed();
}

void RecordingSettingsBackend::setLanguages(LanguageSettings* languages) {
    if (!m_wiring.rewire(m_languages, languages)) return;
    m_wiring.watch(&m_languages, languages, &RecordingSettingsBackend::languagesChanged,
                   &LanguageSettings::languagesChanged);
    Q_EMIT inputsChanged();
    Q_EMIT languagesChanged();
}

void RecordingSettingsBackend::setDefaults(Defaults* defaults) {
    if (!m_wiring.rewire(m_defaults, defaults)) return;
    const bool stored = defaults ? SpokenNumber::isOn(*defaults) : Settings::Recognition::numbersAsDigits.fallback;
    if (stored != m_numbersAsDigits) {
        m_numbersAsDigits = stored;
        Q_EMIT numbersAsDigitsChanged();
    }
    Q_EMIT inputsChanged();
}

void RecordingSettingsBackend::setEditingLanguages(bool editing) {
    if (editing == m_editingLanguages) return;
    m_editingLanguages = editing;
    Q_EMIT editingLanguagesChanged();
}

void RecordingSettingsBackend::setNumbersAsDigits(bool on) {
    if (on == m_numbersAsDigits) return;
    m_numbersAsDigits = on;
    if (m_defaults) m_defaults->write(Settings::Recognition::numbersAsDigits, on);
    if (m_controller && m_controller->actions().sendNumbersAsDigits) m_controller->actions().sendNumbersAsDigits(on);
    Q_EMIT numbersAsDigitsChanged();
}

QString RecordingSettingsBackend::shortcutDetail() const {
    if (!m_appState || !m_shortcuts) return {};
    return shortcutSummary(*m_shortcuts, m_appState->capabilities());
}

QString RecordingSettingsBackend::modeDetail() const {
    return DictationTriggerTexts::detail(m_shortcuts ? m_shortcuts->mode() : DictationTriggerMode::hold);
}

bool RecordingSettingsBackend::testing() const {
    const CaptureModel* capture = m_capture;
    return capture && capture->activity().kind() == CaptureActivity::Kind::microphoneTest;
}

double RecordingSettingsBackend::level() const {
    const CaptureModel* capture = m_capture;
    return capture ? capture->level() : 0;
}

QString RecordingSettingsBackend::microphoneDetail() const {
    if (!microphoneAllowed()) return QStringLiteral("Allow the microphone in Setup to record or test it.");
    if (testing()) return QStringLiteral("Speak to see the level. The test stops after 30 seconds.");
    if (m_check && m_check->microphoneNote()) return *m_check->microphoneNote();
    const CaptureModel* capture = m_capture;
    if (!capture || !capture->microphone()) return QStringLiteral("No microphone is connected.");
    const Microphone& microphone = *capture->microphone();
    QStringList sentences;
    if (!capture->chosenMicrophone())
        sentences << QStringLiteral("Records from %1.").arg(microphone.name);
    else if (capture->chosenMissing())
        sentences << QStringLiteral(
                         "The microphone you chose isn’t connected, so Quillora records from the system default, %1.")
                         .arg(microphone.name);
    if (microphone.bluetooth)
        sentences << QStringLiteral(
            "Bluetooth microphones record in call quality, which is harder to recognize, and lower your headphones’ "
            "sound while you dictate. A built-in or wired microphone works better.");
    return sentences.join(QLatin1Char(' '));
}

QVariantList RecordingSettingsBackend::microphones() const {
    const auto entry = [](const QString& title, const QString& value, bool divider = false) {
        return QVariantMap{
            {QStringLiteral("title"), title}, {QStringLiteral("value"), value}, {QStringLiteral("divider"), divider}};
    };
    QVariantList list{entry(QStringLiteral("System Default"), QString()), entry(QString(), QString(), true)};
    const CaptureModel* capture = m_capture;
    if (!capture) return list;
    for (const Microphone& microphone : capture->microphones()) list << entry(microphone.name, microphone.id);
    if (capture->chosenMicrophone() && capture->chosenMissing())
        list << entry(QStringLiteral("Not Connected"), *capture->chosenMicrophone());
    return list;
}

int RecordingSettingsBackend::chosenIndex() const {
    const CaptureModel* capture = m_capture;
    if (!capture || !capture->chosenMicrophone()) return 0;
    const QVariantList list = microphones();
    // The last match: a missing choice is the "Not Connected" entry at the end.
    for (qsizetype i = list.size() - 1; i >= 2; --i)
        if (list[i].toMap().value(QStringLiteral("value")).toString() == *capture->chosenMicrophone()) return int(i);
    return 0;
}

bool RecordingSettingsBackend::pickerEnabled() const {
    return m_appState && !m_appState->dictationBusy() && !m_appState->otherWork();
}

QString RecordingSettingsBackend::testButton() const {
    return testing() ? QStringLiteral("Stop Test") : QStringLiteral("Test…");
}

bool RecordingSettingsBackend::testEnabled() const { return testing() || pickerEnabled(); }

QString RecordingSettingsBackend::languagesDetail() const { return m_languages ? m_languages->detail() : QString(); }

QString RecordingSettingsBackend::numbersDetail() {
    return QStringLiteral(
        "Writes “48 hours” and “Windows 10” where the speech model heard a number but wrote it in words. Words like "
        "“one of those” stay as they are.");
}

void RecordingSettingsBackend::choose(const QString& value) {
    CaptureModel* capture = m_capture;
    if (!capture) return;
    std::optional<QString> id;
    if (!value.isEmpty()) id = value;
    if (id != capture->chosenMicrophone()) capture->setChosenMicrophone(id);
}

}  // namespace quillora
