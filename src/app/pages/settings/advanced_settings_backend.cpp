#include "app/pages/settings/advanced_settings_backend.h"

#include "app/pages/settings/model_files_texts.h"
#include "pearl/pearl_view.h"

namespace quillora {

namespace {

// The preview orb reads the live voice analysis of the capture model.
class CaptureFeatures final : public PearlFeaturesProvider {
public:
    using PearlFeaturesProvider::PearlFeaturesProvider;
    [[nodiscard]] SpeechFeatures speechFeatures() const override {
        return capture ? capture->speechFeatures() : SpeechFeatures::quiet;
    }
    QPointer<CaptureModel> capture;
};

}  // namespace

AdvancedSettingsBackend::AdvancedSettingsBackend(QObject* parent)
    : QObject(parent), m_features(new CaptureFeatures(this)) {}

void AdvancedSettingsBackend::setController(PageController* controller) {
    if (controller == m_controller) return;
    for (const auto& connection : m_connections) disconnect(connection);
    m_connections.clear();
    m_controller = controller;
    static_cast<CaptureFeatures*>(m_features)->capture = controller ? controller->capture() : nullptr;
    if (controller) {
        const auto notify = [this] { Q_EMIT changed(); };
        m_connections.push_back(connect(controller, &PageController::changed, this, notify));
        m_connections.push_back(connect(controller, &PageController::readinessChanged, this, notify));
        if (auto* capture = controller->capture())
            for (auto signal : {&CaptureModel::activityChanged, &CaptureModel::microphoneChanged,
                                &CaptureModel::microphonesChanged, &CaptureModel::chosenMicrophoneChanged})
                m_connections.push_back(connect(capture, signal, this, notify));
        if (auto* check = controller->microphoneCheck()) {
            m_connections.push_back(connect(check, &MicrophoneCheck::calibrationChanged, this, notify));
            m_connections.push_back(connect(check, &MicrophoneCheck::calibrationNoteChanged, this, notify));
        }
        if (auto* speech = controller->speech()) {
            m_connections.push_back(connect(speech, &ModelSetupModel::statusChanged, this, notify));
            for (auto signal : {&ModelFiles::updateChanged, &ModelFiles::freedChanged})
                m_connections.push_back(connect(speech->files(), signal, this, notify));
        }
        if (auto* armenian = controller->armenianFiles())
            m_connections.push_back(connect(armenian, &ModelFiles::stateChanged, this, notify));
        if (auto* languages = controller->languages())
            m_connections.push_back(connect(languages, &LanguageSettings::languagesChanged, this, notify));
    }
    Q_EMIT controllerChanged();
    Q_EMIT changed();
}

bool AdvancedSettingsBackend::calibrating() const {
    const auto* capture = m_controller ? m_controller->capture() : nullptr;
    return capture && capture->activity().kind() == CaptureActivity::Kind::calibration;
}

bool AdvancedSettingsBackend::calibrated() const {
    const auto* capture = m_controller ? m_controller->capture() : nullptr;
    if (!capture) return false;
    const auto input = capture->input();
    return input && !input->id.isEmpty() && capture->speechSettings(input).calibration.has_value();
}

QString AdvancedSettingsBackend::calibrationDetail() const {
    const auto* check = m_controller ? m_controller->microphoneCheck() : nullptr;
    if (calibrating() && check) return check->calibration().message();
    if (!m_controller || !m_controller->microphoneAllowed())
        return QStringLiteral("Allow the microphone in Setup to calibrate.");
    if (check && check->calibrationNote()) return *check->calibrationNote();
    if (!calibrated()) return QStringLiteral("Automatic. Optional: 3 seconds of quiet, then 15 seconds of speaking.");
    return QStringLiteral("Calibrated for this microphone");
}

bool AdvancedSettingsBackend::resetEnabled() const {
    return m_controller && !m_controller->dictationBusy() && !m_controller->otherWork();
}

bool AdvancedSettingsBackend::calibrateEnabled() const {
    return m_controller && m_controller->microphoneAllowed() && resetEnabled();
}

double AdvancedSettingsBackend::calibrationElapsed() const {
    const auto* check = m_controller ? m_controller->microphoneCheck() : nullptr;
    return check ? check->calibration().elapsed() : 0;
}

double AdvancedSettingsBackend::calibrationTotal() const {
    const auto* check = m_controller ? m_controller->microphoneCheck() : nullptr;
    return check && check->calibration().stage() == CalibrationSession::Stage::room ? CalibrationSession::roomSeconds
                                                                                    : CalibrationSession::speechSeconds;
}

QString AdvancedSettingsBackend::speechDetail() const {
    const auto* speech = m_controller ? m_controller->speech() : nullptr;
    const QString status = speech ? ModelFilesTexts::withUpdate(*speech->files(), speech->status()) : QString();
    return QStringLiteral("Recognizes %1 languages · %2").arg(Language::recognizedByMainModel().size()).arg(status);
}

bool AdvancedSettingsBackend::showsArmenian() const {
    if (!m_controller) return false;
    if (m_controller->languages() && m_controller->languages()->needsOwnModel()) return true;
    const auto* armenian = m_controller->armenianFiles();
    return armenian && armenian->state().kind != ModelFiles::State::Case::missing;
}

QObject* AdvancedSettingsBackend::features() const { return m_features; }

void AdvancedSettingsBackend::revealSpeechModel() {
    if (m_controller && m_controller->speechFiles()) m_controller->reveal(m_controller->speechFiles()->directory());
}

}  // namespace quillora
