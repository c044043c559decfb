#include "app/controller/microphone_commands.h"

#include "app/capture/capture_model.h"
#include "app/capture/microphone_check.h"
#include "app/controller/app_controller.h"
#include "app/models/history_model.h"
#include "audio/voice_calibration.h"

namespace quillora {

MicrophoneCommands::MicrophoneCommands(AppController& app) : m_app(app) {}

void MicrophoneCommands::toggleMicrophoneTest() {
    if (m_app.captureModel().activity() == CaptureActivity::microphoneTest()) {
        m_app.microphoneCheck().stopTest();
        return;
    }
    if (m_app.dictationBusy() || m_app.otherWork() || !m_app.permissions().capabilities().permissions.microphone)
        return;
    m_app.historyModel().stopPlayback();
    m_app.microphoneCheck().startTest();
}

void MicrophoneCommands::startCalibration() {
    if (m_app.dictationBusy() || m_app.otherWork() || !m_app.permissions().capabilities().permissions.microphone)
        return;
    m_app.historyModel().stopPlayback();
    m_app.microphoneCheck().startCalibration();
}

void MicrophoneCommands::resetCalibration() {
    if (m_app.dictationBusy() || m_app.otherWork()) return;
    const auto input = m_app.captureModel().input();
    // Following the system's default names no microphone of its own.
    if (!input || input->followsDefault || input->id.isEmpty()) return;
    VoiceCalibrations(m_app.captureModel().defaults()).remove(input->id);
    m_app.microphoneCheck().setCalibrationNote(
        QStringLiteral("The indicator adapts to this microphone automatically."));
}

}  // namespace quillora
