/*
 * Feeds the page from models that may be set or replaced at different times. A setter swaps its
 * pointer through the wiring, which drops the old connections, then announces the change; all but
 * the controller's also watch the new object. The getters store no results and compute from the
 * current models on each read, so forwarding a model's signal is enough to refresh the page.
 */
#include "app/pages/settings/advanced_settings_backend.h"

#include "app/pages/settings/model_files_texts.h"
#include "pearl/pearl_view.h"

namespace quillora {

namespace {

// The preview orb reads the live voice analysis of the capture model.
class CaptureFeatures final : public PearlFeaturesProvider {
public:
    using PearlFeaturesProvider::PearlFeaturesProvider;
    // Without a capture, or after it is destroyed, the orb gets quiet features.
    [[nodiscard]] SpeechFeatures speechFeatures() const override {
        return capture ? capture->speechFeatures() : SpeechFeatures::quiet;
    }
    QPointer<CaptureModel> capture;
};

}  // namespace

AdvancedSettingsBackend::AdvancedSettingsBackend(QObject* parent)
    : QObject(parent), m_features(new CaptureFeatures(this)) {}

void AdvancedSettingsBackend::setController(PageController* controller) {
    if (!m_wiring.rewire(m_controller, controller)) return;
    Q_EMIT controllerChanged();
}

void AdvancedSettingsBackend::setAppState(AppState* state) {
    if (!m_wiring.rewire(m_appState, state)) return;
    m_wiring.watch(&m_appState, state, &AdvancedSettingsBackend::changed, &AppState::changed,
                   &AppState::readinessChanged);
    Q_EMIT inputsChanged();
    Q_EMIT changed();
}

void AdvancedSettingsBackend::setCapture(CaptureModel* capture) {
    if (!m_wiring.rewire(m_capture, capture)) return;
    // The provider keeps its own pointer, so it must move along with m_capture, or the preview orb
    // would go on reading the former model. The cast holds because the constructor makes
    // m_features a CaptureFeatures.
    static_cast<CaptureFeatures*>(m_features)->capture = capture;
    m_wiring.watch(&m_capture, capture, &AdvancedSettingsBackend::changed, &CaptureModel::activityChanged,
                   &CaptureModel::microphoneChanged, &CaptureModel::microphonesChanged,
                   &CaptureModel::chosenMicrophoneChanged);
    Q_EMIT inputsChanged();
    Q_EMIT changed();
}

void AdvancedSettingsBackend::setMicrophoneCheck(MicrophoneCheck* check) {
    if (!m_wiring.rewire(m_check, check)) return;
    m_wiring.watch(&m_check, check, &AdvancedSettingsBackend::changed, &MicrophoneCheck::calibrationChanged,
                   &MicrophoneCheck::calibrationNoteChanged);
    Q_EMIT inputsChanged();
    Q_EMIT changed();
}

void AdvancedSettingsBackend::setSpeech(ModelSetupModel* speech) {
    if (!m_wiring.rewire(m_speech, speech)) return;
    m_wiring.watch(&m_speech, speech, &AdvancedSettingsBackend::speechChanged, &ModelSetupModel::statusChanged);
    // The files join the same group as the setup model, so replacing the speech model drops both
    // sets of connections. Without a speech model the part is null and nothing is connected here.
    m_wiring.watch(&m_speech, PageWiring::part(m_speech, &ModelSetupModel::files),
                   &AdvancedSettingsBackend::speechChanged, &ModelFiles::updateChanged, &ModelFiles::freedChanged);
    Q_EMIT inputsChanged();
    Q_EMIT speechChanged();
}

void AdvancedSettingsBackend::setArmenianFiles(ModelFiles* files) {
    if (!m_wiring.rewire(m_armenian, files)) return;
    m_wiring.watch(&m_armenian, files, &AdvancedSettingsBackend::armenianChanged, &ModelFiles::stateChanged);
    Q_EMIT inputsChanged();
    Q_EMIT armenianChanged();
}

void AdvancedSettingsBackend::setLanguages(LanguageSettings* languages) {
    if (!m_wiring.rewire(m_languages, languages)) return;
    m_wiring.watch(&m_languages, languages, &AdvancedSettingsBackend::armenianChanged,
                   &LanguageSettings::languagesChanged);
    Q_EMIT inputsChanged();
    Q_EMIT armenianChanged();
}

bool AdvancedSettingsBackend::calibrating() const {
    const CaptureModel* capture = m_capture;
    return capture && capture->activity().kind() == CaptureActivity::Kind::calibration;
}

// An input with an empty id counts as uncalibrated, as does having no capture or no input.
bool AdvancedSettingsBackend::calibrated() const {
    const CaptureModel* capture = m_capture;
    if (!capture) return false;
    const auto input = capture->input();
    return input && !input->id.isEmpty() && capture->speechSettings(input).calibration.has_value();
}

// The first match wins: a running calibration's message, then the missing permission, then the
// check's note, then whether a calibration is stored. A microphone that is calibrated but no
// longer allowed therefore shows the request to allow it.
QString AdvancedSettingsBackend::calibrationDetail() const {
    const MicrophoneCheck* check = m_check;
    if (calibrating() && check) return check->calibration().message();
    if (!m_appState || !m_appState->microphoneAllowed())
        return QStringLiteral("Allow the microphone in Setup to calibrate.");
    if (check && check->calibrationNote()) return *check->calibrationNote();
    if (!calibrated()) return QStringLiteral("Automatic. Optional: 3 seconds of quiet, then 15 seconds of speaking.");
    return QStringLiteral("Calibrated for this microphone");
}

// Without an application state this is false, and calibrateEnabled follows it. The microphone
// permission is not asked for here, so reset stays enabled while access is denied.
bool AdvancedSettingsBackend::resetEnabled() const {
    return m_appState && !m_appState->dictationBusy() && !m_appState->otherWork();
}

bool AdvancedSettingsBackend::calibrateEnabled() const {
    return m_appState && m_appState->microphoneAllowed() && resetEnabled();
}

double AdvancedSettingsBackend::calibrationElapsed() const {
    const MicrophoneCheck* check = m_check;
    return check ? check->calibration().elapsed() : 0;
}

// Without a check the total is the speaking stage's, so elapsed and total read 0 of 15.
double AdvancedSettingsBackend::calibrationTotal() const {
    const MicrophoneCheck* check = m_check;
    return check && check->calibration().stage() == CalibrationSession::Stage::room ? CalibrationSession::roomSeconds
                                                                                    : CalibrationSession::speechSeconds;
}

QString AdvancedSettingsBackend::speechDetail() const {
    const QString status = m_speech ? ModelFilesTexts::withUpdate(*m_speech->files(), m_speech->status()) : QString();
    // The status goes in last, so a percent sign followed by a digit in it is not taken for a
    // place marker.
    return QStringLiteral("Recognizes %1 languages · %2").arg(Language::recognizedByMainModel().size()).arg(status);
}

// Files in any state but missing keep the row visible, even after the languages stop needing the
// model.
bool AdvancedSettingsBackend::showsArmenian() const {
    if (m_languages && m_languages->needsOwnModel()) return true;
    return m_armenian && m_armenian->state().kind != ModelFiles::State::Case::missing;
}

QObject* AdvancedSettingsBackend::features() const { return m_features; }

// Does nothing unless both the files and the controller are present.
void AdvancedSettingsBackend::revealSpeechModel() {
    if (auto* files = PageWiring::part(m_speech, &ModelSetupModel::files); files && m_controller)
        m_controller->reveal(files->directory());
}

}  // namespace quillora
