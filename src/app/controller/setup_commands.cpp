#include "app/controller/setup_commands.h"

#include "app/capture/capture_model.h"
#include "app/controller/permissions_model.h"
#include "app/flow/dictation_model.h"
#include "app/models/history_model.h"
#include "app/models/main_navigation.h"
#include "desktop/shortcut/shortcut_settings.h"
#include "foundation/diagnostics.h"
#include "kit/history/transcription_queue.h"
#include "speech/model_setup_model.h"

namespace quillora {

SetupCommands::SetupCommands(Parts parts) : m_parts(std::move(parts)), m_served(m_parts.serves) {}

void SetupCommands::refreshPermissions() {
    m_parts.permissions->refresh();
    followPermissions();
}

void SetupCommands::followPermissions() {
    if (!m_parts.speech->ready() || !m_parts.history->store()) return;
    DictationModel& dictation = *m_parts.dictation;
    if (dictation.session().id()) return;
    dictation.prepared();
    if (!m_parts.handlingPress()) m_parts.transcriptions->resume();
}

void SetupCommands::requestMicrophone() {
    m_parts.permissions->requestMicrophone(m_served(this, &SetupCommands::refreshPermissions));
}

void SetupCommands::prepareModel(bool download) {
    if (!m_parts.canPrepareModel()) return;
    m_parts.speech->prepare(download, m_served(this, &SetupCommands::modelPrepared),
                            m_served(this, &SetupCommands::modelFailed));
}

void SetupCommands::modelPrepared() {
    qCInfo(Diagnostics::lifecycle(), "Model verified, loaded from the data folder, and warmed up; ready offline.");
    refreshPermissions();
}

void SetupCommands::modelFailed(const SpeechFailure&) {
    qCCritical(Diagnostics::lifecycle(), "Model setup failed: %s", qUtf8Printable(m_parts.speech->failure()));
    m_parts.dictation->modelFailed();
    if (!m_parts.setupShown()) showSetup();
}

void SetupCommands::showSetup() {
    DictationModel& dictation = *m_parts.dictation;
    if (dictation.session().id()) return;
    if (m_parts.capture->activity() == CaptureActivity::microphoneTest()) return;
    if (m_parts.shortcuts->capturing() || m_parts.shortcuts->applying()) return;
    if ((dictation.hasOperation() || m_parts.microphoneCheckRuns()) && !m_parts.speech->busy()) return;
    m_parts.open(Destination::setup());
}

}  // namespace quillora
