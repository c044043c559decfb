#include "app/controller/app_controller.h"
#include "app/controller/app_history_controller.h"
#include "app/controller/dictation_commands.h"

namespace quillora {

void AppController::buildHistoryController() {
    AppHistoryController::Parts parts;
    parts.history = m_historyModel.get();
    parts.recordings = m_recordings.get();
    parts.navigation = m_navigation.get();
    parts.defaults = &m_defaults;
    parts.languages = m_languageSettings.get();
    parts.shortcuts = m_shortcuts.get();
    parts.contexts = m_contexts.get();
    parts.everywhere = m_everywhere.get();
    parts.work = m_work.get();
    parts.commands = m_historyCommands.get();
    parts.imports = m_mediaImport.get();
    parts.exports = m_exportActions.get();
    parts.transcriptions = &transcriptions();
    parts.retry = served(&AppController::dictationCommands, &DictationCommands::retry);
    m_historyController = new AppHistoryController(std::move(parts), this);
}

HistoryController* AppController::historyController() const { return m_historyController; }

}  // namespace quillora
