#include "app/controller/microphone_commands.h"

#include "app/capture/capture_model.h"
#include "app/capture/microphone_check.h"
#include "app/controller/permissions_model.h"
#include "app/models/history_model.h"
#include "audio/voice_calibration.h"

namespace quillora {

MicrophoneCommands::MicrophoneCommands(Parts parts) : m_parts(std::move(parts)) {}

void MicrophoneCommands::toggleMicrophoneTest() {
    if (m_parts.capture->activity() == CaptureActivity::microphoneTest()) {
        m_parts.check->stopTest();
        return;
    }
    if (m_parts.busy() || !m_parts.permissions->capabilities().permissions.microphone) return;
    m_parts.history->stopPlayback();
    m_parts.check->startTest();
}

void MicrophoneCommands::startCalibration() {
    if (m_parts.busy() || !m_parts.permissions->capabilities().permissions.microphone) return;
    m_parts.history->stopPlayback();
    m_parts.check->startCalibration();
}

void MicrophoneCommands::resetCalibration() {
    if (m_parts.busy()) return;
    const auto input = m_parts.capture->input();
    // Following the system's default names no microphone of its own.
    if (!input || input->followsDefault || input->id.isEmpty()) return;
    VoiceCalibrations(m_parts.capture->defaults()).remove(input->id);
    m_parts.check->setCalibrationNote(QStringLiteral("The indicator adapts to this microphone automatically."));
}

}  // namespace quillora
