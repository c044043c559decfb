#include "app/controller/app_controller.h"
#include "app/controller/dictation_commands.h"
#include "app/controller/login_commands.h"
#include "app/controller/quit_commands.h"
#include "app/controller/setup_commands.h"

namespace quillora {

bool AppController::beginRecording(const std::optional<ContextChoices>& choices,
                                   const std::optional<Language>& language) {
    return m_dictationCommands->beginRecording(choices, language);
}

void AppController::retry(const HistoryEntryPtr& entry, const std::optional<Language>& language,
                          const std::optional<Context>& writing) {
    m_dictationCommands->retry(entry, language, writing);
}

bool AppController::canRetryResult() { return m_dictationCommands->canRetryResult(); }

void AppController::retryResult(const std::optional<Language>& language) { m_dictationCommands->retryResult(language); }

CapsuleActions AppController::panelActions() { return m_dictationCommands->panelActions(); }

CapsuleActions AppController::practiceActions() { return m_dictationCommands->practiceActions(); }

void AppController::cancel(const DictationNote::Reason& reason) { m_dictationCommands->cancel(reason); }

void AppController::refreshPermissions() { m_setupCommands->refreshPermissions(); }

void AppController::requestMicrophone() { m_setupCommands->requestMicrophone(); }

void AppController::prepareModel(bool download) { m_setupCommands->prepareModel(download); }

void AppController::showSetup() { m_setupCommands->showSetup(); }

void AppController::setLaunchAtLogin(bool enabled) { m_loginCommands->setLaunchAtLogin(enabled); }

QCoro::Task<void> AppController::finishInsertionBeforeQuit() { return m_quitCommands->finishInsertionBeforeQuit(); }

void AppController::shutdown() { m_quitCommands->shutdown(); }

}  // namespace quillora
