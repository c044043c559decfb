#include "app/controller/setup_commands.h"

#include "app/capture/capture_model.h"
#include "app/controller/app_controller.h"
#include "app/controller/dictation_commands.h"
#include "app/flow/dictation_model.h"
#include "app/models/history_model.h"
#include "foundation/diagnostics.h"

namespace quillora {

SetupCommands::SetupCommands(AppController& app) : m_app(app) {}

void SetupCommands::refreshPermissions() {
    m_app.permissions().refresh();
    followPermissions();
}

void SetupCommands::followPermissions() {
    if (!m_app.models().speech().ready() || !m_app.historyModel().store()) return;
    DictationModel& dictation = m_app.dictationModel();
    if (dictation.session().id()) return;
    dictation.prepared();
    if (!m_app.dictationCommands().handlingPress()) m_app.transcriptions().resume();
}

void SetupCommands::requestMicrophone() {
    m_app.permissions().requestMicrophone(
        m_app.served(&AppController::setupCommands, &SetupCommands::refreshPermissions));
}

void SetupCommands::prepareModel(bool download) {
    if (!m_app.canPrepareModel()) return;
    m_app.models().speech().prepare(download,
                                    m_app.served(&AppController::setupCommands, &SetupCommands::modelPrepared),
                                    m_app.served(&AppController::setupCommands, &SetupCommands::modelFailed));
}

void SetupCommands::modelPrepared() {
    qCInfo(Diagnostics::lifecycle(), "Model verified, loaded from the data folder, and warmed up; ready offline.");
    refreshPermissions();
}

void SetupCommands::modelFailed(const SpeechFailure&) {
    qCCritical(Diagnostics::lifecycle(), "Model setup failed: %s", qUtf8Printable(m_app.models().speech().failure()));
    m_app.dictationModel().modelFailed();
    if (!m_app.setupShown()) showSetup();
}

void SetupCommands::showSetup() {
    DictationModel& dictation = m_app.dictationModel();
    if (dictation.session().id()) return;
    if (m_app.captureModel().activity() == CaptureActivity::microphoneTest()) return;
    if (m_app.shortcuts().capturing() || m_app.shortcuts().applying()) return;
    if ((dictation.hasOperation() || m_app.microphoneCheckRuns()) && !m_app.models().speech().busy()) return;
    if (!m_app.open) return;
    m_app.openAt(Destination::setup());
}

}  // namespace quillora
