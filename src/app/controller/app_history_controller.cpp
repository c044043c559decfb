#include "app/controller/app_history_controller.h"

#include "app/controller/export_actions.h"
#include "app/controller/history_commands.h"
#include "app/controller/media_import.h"
#include "app/models/everywhere_settings.h"
#include "app/models/work_state.h"
#include "kit/history/transcript_export.h"
#include "kit/history/transcription_queue.h"

namespace quillora {

AppHistoryController::AppHistoryController(Parts parts, QObject* parent)
    : HistoryController(parent), m_parts(std::move(parts)) {
    Q_ASSERT(m_parts.history && m_parts.recordings && m_parts.navigation && m_parts.defaults && m_parts.languages &&
             m_parts.shortcuts && m_parts.contexts && m_parts.everywhere && m_parts.work && m_parts.commands &&
             m_parts.imports && m_parts.exports && m_parts.transcriptions && m_parts.retry);
    follow();
}

void AppHistoryController::follow() {
    connect(m_parts.work, &WorkState::busyChanged, this, &HistoryController::busyChanged);
    connect(m_parts.work, &WorkState::retryAllowedChanged, this, &HistoryController::retryAllowedChanged);
    connect(m_parts.imports, &MediaImport::importingChanged, this, &HistoryController::importChanged);
    connect(m_parts.imports, &MediaImport::importErrorChanged, this, &HistoryController::importChanged);
    connect(m_parts.contexts, &ContextsModel::storeChanged, this, &HistoryController::learnedTermsChanged);
    connect(m_parts.everywhere, &EverywhereSettings::termsChanged, this, &HistoryController::learnedTermsChanged);
}

bool AppHistoryController::busy() const { return m_parts.work->busy(); }

bool AppHistoryController::retryAllowed() const { return m_parts.work->retryAllowed(); }

HistoryModel* AppHistoryController::historyModel() const { return m_parts.history; }

HistoryModel* AppHistoryController::recordings() const { return m_parts.recordings; }

MainNavigation* AppHistoryController::navigation() const { return m_parts.navigation; }

Defaults* AppHistoryController::defaults() const { return m_parts.defaults; }

LanguageSettings* AppHistoryController::languages() const { return m_parts.languages; }

ShortcutSettings* AppHistoryController::shortcuts() const { return m_parts.shortcuts; }

ContextsModel* AppHistoryController::contexts() const { return m_parts.contexts; }

int AppHistoryController::importing() const { return m_parts.imports->importing(); }

std::optional<QString> AppHistoryController::importError() const {
    const QString& error = m_parts.imports->importError();
    if (error.isEmpty()) return std::nullopt;
    return error;
}

void AppHistoryController::setImportError(const std::optional<QString>& error) {
    m_parts.imports->setImportError(error.value_or(QString()));
}

QList<Term> AppHistoryController::learnedTerms(const QUuid& entry) const {
    return m_parts.commands->learnedTerms(entry);
}

void AppHistoryController::play(const HistoryEntryPtr& entry) {
    if (entry) m_parts.commands->play(entry.get());
}

void AppHistoryController::deleteEntry(const HistoryEntryPtr& entry) {
    if (entry) m_parts.commands->remove(entry.get());
}

void AppHistoryController::showRecording(const HistoryEntryPtr& entry) {
    if (entry) m_parts.commands->showRecording(entry.get());
}

void AppHistoryController::showOriginal(bool original, const HistoryEntryPtr& entry) {
    if (entry) m_parts.commands->showOriginal(original, entry.get());
}

void AppHistoryController::retry(const HistoryEntryPtr& entry, const std::optional<Language>& language,
                                 const std::optional<Context>& writing) {
    if (entry) m_parts.retry(entry, language, writing);
}

void AppHistoryController::transcribeAgain(const HistoryEntryPtr& entry, const std::optional<Language>& language) {
    if (entry) m_parts.commands->transcribeAgain(*entry, language);
}

void AppHistoryController::cancelTranscription(const QUuid& entry) { m_parts.transcriptions->cancel(entry); }

void AppHistoryController::chooseFilesToImport() { m_parts.imports->chooseFilesToImport(); }

void AppHistoryController::unlearn(const Term& term) { m_parts.commands->unlearn(term); }

bool AppHistoryController::saveAs(HistoryEntry* entry, const QString& rawFormat) {
    const auto format = ExportFormats::from(rawFormat);
    if (!entry || !format) return false;
    m_parts.exports->saveAs(*entry, *format);
    return true;
}

}  // namespace quillora
