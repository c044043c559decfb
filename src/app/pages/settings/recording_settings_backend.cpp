#include "app/pages/settings/recording_settings_backend.h"

#include "app/pages/settings/shortcut_control_backend.h"
#include "kit/dictation/dictation_trigger.h"
#include "kit/recognition/spoken_number.h"

#include <QVariantMap>

namespace quillora {

void RecordingSettingsBackend::setController(PageController* controller) {
    if (controller == m_controller) return;
    for (const auto& connection : m_connections) disconnect(connection);
    m_connections.clear();
    m_controller = controller;
    if (controller) {
        const auto notify = [this] { Q_EMIT changed(); };
        m_connections.push_back(connect(controller, &PageController::changed, this, notify));
        m_connections.push_back(connect(controller, &PageController::readinessChanged, this, notify));
        if (auto* shortcuts = controller->shortcuts())
            for (auto signal : {&ShortcutSettings::modeChanged, &ShortcutSettings::capturingChanged,
                                &ShortcutSettings::statusChanged, &ShortcutSettings::proposalChanged})
                m_connections.push_back(connect(shortcuts, signal, this, notify));
        if (auto* capture = controller->capture()) {
            for (auto signal : {&CaptureModel::activityChanged, &CaptureModel::microphonesChanged,
                                &CaptureModel::microphoneChanged, &CaptureModel::chosenMicrophoneChanged,
                                &CaptureModel::chosenMissingChanged})
                m_connections.push_back(connect(capture, signal, this, notify));
            m_connections.push_back(
                connect(capture, &CaptureModel::levelChanged, this, &RecordingSettingsBackend::levelChanged));
        }
        if (auto* check = controller->microphoneCheck())
            m_connections.push_back(connect(check, &MicrophoneCheck::microphoneNoteChanged, this, notify));
        if (auto* languages = controller->languages())
            m_connections.push_back(connect(languages, &LanguageSettings::languagesChanged, this, notify));
        const bool stored = controller->defaults() ? SpokenNumber::isOn(*controller->defaults()) : true;
        if (stored != m_numbersAsDigits) {
            m_numbersAsDigits = stored;
            Q_EMIT numbersAsDigitsChanged();
        }
    }
    Q_EMIT controllerChanged();
    Q_EMIT changed();
}

void RecordingSettingsBackend::setEditingLanguages(bool editing) {
    if (editing == m_editingLanguages) return;
    m_editingLanguages = editing;
    Q_EMIT editingLanguagesChanged();
}

void RecordingSettingsBackend::setNumbersAsDigits(bool on) {
    if (on == m_numbersAsDigits) return;
    m_numbersAsDigits = on;
    if (m_controller && m_controller->defaults()) m_controller->defaults()->set(SpokenNumber::settingKey, on);
    if (m_controller && m_controller->actions().sendNumbersAsDigits) m_controller->actions().sendNumbersAsDigits(on);
    Q_EMIT numbersAsDigitsChanged();
}

QString RecordingSettingsBackend::shortcutDetail() const {
    if (!m_controller || !m_controller->shortcuts()) return {};
    return shortcutSummary(*m_controller->shortcuts(), m_controller->capabilities());
}

QString RecordingSettingsBackend::modeDetail() const {
    const auto* shortcuts = m_controller ? m_controller->shortcuts() : nullptr;
    return DictationTriggerTexts::detail(shortcuts ? shortcuts->mode() : DictationTriggerMode::hold);
}

bool RecordingSettingsBackend::testing() const {
    const auto* capture = m_controller ? m_controller->capture() : nullptr;
    return capture && capture->activity().kind() == CaptureActivity::Kind::microphoneTest;
}

double RecordingSettingsBackend::level() const {
    const auto* capture = m_controller ? m_controller->capture() : nullptr;
    return capture ? capture->level() : 0;
}

QString RecordingSettingsBackend::microphoneDetail() const {
    if (!microphoneAllowed()) return QStringLiteral("Allow the microphone in Setup to record or test it.");
    if (testing()) return QStringLiteral("Speak to see the level. The test stops after 30 seconds.");
    if (const auto* check = m_controller->microphoneCheck(); check && check->microphoneNote())
        return *check->microphoneNote();
    const auto* capture = m_controller->capture();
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
        return QVariantMap{{QStringLiteral("title"), title},
                           {QStringLiteral("value"), value},
                           {QStringLiteral("divider"), divider}};
    };
    QVariantList list{entry(QStringLiteral("System Default"), QString()), entry(QString(), QString(), true)};
    const auto* capture = m_controller ? m_controller->capture() : nullptr;
    if (!capture) return list;
    for (const Microphone& microphone : capture->microphones()) list << entry(microphone.name, microphone.id);
    if (capture->chosenMicrophone() && capture->chosenMissing())
        list << entry(QStringLiteral("Not Connected"), *capture->chosenMicrophone());
    return list;
}

int RecordingSettingsBackend::chosenIndex() const {
    const auto* capture = m_controller ? m_controller->capture() : nullptr;
    if (!capture || !capture->chosenMicrophone()) return 0;
    const QVariantList list = microphones();
    // The last match: a missing choice is the "Not Connected" entry at the end.
    for (qsizetype i = list.size() - 1; i >= 2; --i)
        if (list[i].toMap().value(QStringLiteral("value")).toString() == *capture->chosenMicrophone()) return int(i);
    return 0;
}

bool RecordingSettingsBackend::pickerEnabled() const {
    return m_controller && !m_controller->dictationBusy() && !m_controller->otherWork();
}

QString RecordingSettingsBackend::testButton() const {
    return testing() ? QStringLiteral("Stop Test") : QStringLiteral("Test…");
}

bool RecordingSettingsBackend::testEnabled() const { return testing() || pickerEnabled(); }

QString RecordingSettingsBackend::languagesDetail() const {
    return m_controller && m_controller->languages() ? m_controller->languages()->detail() : QString();
}

QString RecordingSettingsBackend::numbersDetail() {
    return QStringLiteral(
        "Writes “48 hours” and “Windows 10” where the speech model heard a number but wrote it in words. Words like "
        "“one of those” stay as they are.");
}

void RecordingSettingsBackend::choose(const QString& value) {
    auto* capture = m_controller ? m_controller->capture() : nullptr;
    if (!capture) return;
    std::optional<QString> id;
    if (!value.isEmpty()) id = value;
    if (id != capture->chosenMicrophone()) capture->setChosenMicrophone(id);
}

}  // namespace quillora
