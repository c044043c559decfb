#include "app/controller/app_history_controller.h"

#include "app/capture/capture_model.h"
#include "app/capture/microphone_check.h"
#include "app/controller/app_controller.h"
#include "app/controller/dictation_commands.h"
#include "app/controller/export_actions.h"
#include "app/controller/history_commands.h"
#include "app/controller/media_import.h"
#include "app/flow/dictation_model.h"
#include "app/models/everywhere_settings.h"
#include "app/models/history_model.h"
#include "app/models/language_settings.h"
#include "app/models/models.h"
#include "context/contexts_model.h"
#include "desktop/shortcut/shortcut_settings.h"
#include "kit/history/transcript_export.h"
#include "speech/model_setup_model.h"

namespace quillora {

AppHistoryController::AppHistoryController(AppController& app, std::function<bool()> serving, QObject* parent)
    : HistoryController(parent), m_app(app), m_serving(std::move(serving)) {
    m_busy = busy();
    m_retryAllowed = retryAllowed();
    follow();
}

void AppHistoryController::follow() {
    const auto busy = [this] { updateBusy(); };
    DictationModel& dictation = m_app.dictationModel();
    connect(&dictation, &DictationModel::sessionChanged, this, busy);
    connect(&dictation, &DictationModel::operationChanged, this, busy);
    connect(&dictation, &DictationModel::previewTaskChanged, this, busy);
    connect(&m_app.captureModel(), &CaptureModel::activityChanged, this, busy);
    connect(&m_app.microphoneCheck(), &MicrophoneCheck::closingChanged, this, busy);
    ModelSetupModel& speech = m_app.models().speech();
    connect(&speech, &ModelSetupModel::busyChanged, this, busy);
    ShortcutSettings& shortcuts = m_app.shortcuts();
    connect(&shortcuts, &ShortcutSettings::capturingChanged, this, busy);
    connect(&shortcuts, &ShortcutSettings::proposalChanged, this, busy);
    connect(&shortcuts, &ShortcutSettings::applyingChanged, this, busy);

    const auto retry = [this] { updateRetryAllowed(); };
    connect(&speech, &ModelSetupModel::readyChanged, this, retry);
    connect(&m_app.navigation(), &MainNavigation::sectionChanged, this, retry);
    connect(&m_app.navigation(), &MainNavigation::windowOpenChanged, this, retry);

    connect(&m_app.mediaImport(), &MediaImport::importingChanged, this, &HistoryController::importChanged);
    connect(&m_app.mediaImport(), &MediaImport::importErrorChanged, this, &HistoryController::importChanged);
    connect(&m_app.contexts(), &ContextsModel::storeChanged, this, &HistoryController::learnedTermsChanged);
    connect(&m_app.everywhere(), &EverywhereSettings::termsChanged, this, &HistoryController::learnedTermsChanged);
}

// A controller being torn down runs nothing more: busy, and retrying not allowed.
bool AppHistoryController::busy() const { return !m_serving() || m_app.dictationModel().busy() || m_app.otherWork(); }

bool AppHistoryController::retryAllowed() const {
    return m_serving() && m_app.models().speech().ready() && !m_app.setupShown();
}

void AppHistoryController::updateBusy() {
    if (!m_serving()) return;
    const bool now = busy();
    if (now == m_busy) return;
    m_busy = now;
    Q_EMIT busyChanged();
}

void AppHistoryController::updateRetryAllowed() {
    if (!m_serving()) return;
    const bool allowed = retryAllowed();
    if (allowed == m_retryAllowed) return;
    m_retryAllowed = allowed;
    Q_EMIT retryAllowedChanged();
}

HistoryModel* AppHistoryController::historyModel() const { return &m_app.historyModel(); }

HistoryModel* AppHistoryController::recordings() const { return &m_app.recordings(); }

MainNavigation* AppHistoryController::navigation() const { return &m_app.navigation(); }

Defaults* AppHistoryController::defaults() const { return &m_app.defaults(); }

LanguageSettings* AppHistoryController::languages() const { return &m_app.languageSettings(); }

ShortcutSettings* AppHistoryController::shortcuts() const { return &m_app.shortcuts(); }

ContextsModel* AppHistoryController::contexts() const { return &m_app.contexts(); }

int AppHistoryController::importing() const { return m_app.importing(); }

std::optional<QString> AppHistoryController::importError() const { return m_app.importError(); }

void AppHistoryController::setImportError(const std::optional<QString>& error) { m_app.setImportError(error); }

QList<Term> AppHistoryController::learnedTerms(const QUuid& entry) const {
    return m_app.historyCommands().learnedTerms(entry);
}

void AppHistoryController::play(const HistoryEntryPtr& entry) {
    if (entry) m_app.historyCommands().play(entry.get());
}

void AppHistoryController::deleteEntry(const HistoryEntryPtr& entry) {
    if (entry) m_app.historyCommands().remove(entry.get());
}

void AppHistoryController::showRecording(const HistoryEntryPtr& entry) {
    if (entry) m_app.historyCommands().showRecording(entry.get());
}

void AppHistoryController::showOriginal(bool original, const HistoryEntryPtr& entry) {
    if (entry) m_app.historyCommands().showOriginal(original, entry.get());
}

void AppHistoryController::retry(const HistoryEntryPtr& entry, const std::optional<Language>& language,
                                 const std::optional<Context>& writing) {
    if (entry) m_app.dictationCommands().retry(entry, language, writing);
}

void AppHistoryController::transcribeAgain(const HistoryEntryPtr& entry, const std::optional<Language>& language) {
    if (entry) m_app.historyCommands().transcribeAgain(*entry, language);
}

void AppHistoryController::cancelTranscription(const QUuid& entry) { m_app.transcriptions().cancel(entry); }

void AppHistoryController::chooseFilesToImport() { m_app.mediaImport().chooseFilesToImport(); }

void AppHistoryController::unlearn(const Term& term) { m_app.historyCommands().unlearn(term); }

bool AppHistoryController::saveAs(HistoryEntry* entry, const QString& rawFormat) {
    const auto format = ExportFormats::from(rawFormat);
    if (!entry || !format) return false;
    m_app.exportActions().saveAs(*entry, *format);
    return true;
}

}  // namespace quillora
