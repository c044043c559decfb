#include "app/controller/history_commands.h"

#include "app/controller/failure_report.h"
#include "app/controller/file_manager.h"
#include "app/models/everywhere_settings.h"
#include "app/models/privacy_model.h"
#include "context/contexts_model.h"
#include "foundation/event_log.h"
#include "kit/history/feedback.h"
#include "kit/history/history_error.h"
#include "kit/history/transcription_queue.h"

namespace quillora {

HistoryCommands::HistoryCommands(Parts parts, QObject* parent)
    : QObject(parent), m_parts(std::move(parts)), m_presenter(m_parts.presenter) {}

HistoryModel& HistoryCommands::modelOf(const HistoryEntry& entry) const {
    return entry.recordKind() == HistoryKind::recording ? *m_parts.recordings : *m_parts.history;
}

void HistoryCommands::report(const QString& message, const HistoryEntry* entry) const {
    reportFailure(m_presenter, entry ? modelOf(*entry) : *m_parts.history, message);
}

void HistoryCommands::remove(HistoryEntry* entry) {
    if (!entry || m_parts.busy()) return;
    const HistoryEntryPtr row = entry->weak_from_this().lock();
    if (!row) return;
    modelOf(*entry).stopPlayback();
    if (m_parts.transcriptions->current() == entry->id()) m_parts.transcriptions->cancel(entry->id());
    if (const auto removed = m_parts.history->remove(row); !removed)
        report(QStringLiteral("Deletion failed: ") + removed.error().errorDescription(), entry);
    m_parts.recordings->refresh();
}

void HistoryCommands::clearHistory() {
    if (m_parts.busy()) return;
    HistoryModel& history = *m_parts.history;
    history.stopPlayback();
    m_parts.recordings->stopPlayback();
    m_parts.transcriptions->pause();
    const auto cleared = history.store() ? history.store()->clear() : std::expected<void, HistoryError>();
    if (!cleared) {
        // Kept recordings are all that is left: the list shows what the store still holds.
        if (cleared.error().code == HistoryError::Code::recordingsKept) history.refresh();
        history.recountStorage();
        if (const auto message = clearingMessage(cleared)) report(*message);
    } else {
        history.refresh();
        history.recountStorage();
        if (m_presenter) m_presenter->setLatestText(QString());
    }
    m_parts.recordings->refresh();
    m_parts.recordings->recountStorage();
    m_parts.transcriptions->resume();
    if (m_parts.events) m_parts.events->clear();
}

void HistoryCommands::transcribeAgain(HistoryEntry& entry, const std::optional<Language>& language) {
    if (entry.recordKind() != HistoryKind::recording) return;
    HistoryStore* store = m_parts.history->store();
    if (!store) return;
    if (m_parts.transcriptions->current() == entry.id()) m_parts.transcriptions->cancel(entry.id());
    entry.setSegments({});
    entry.setTranscript(QString());
    entry.setLanguage(language ? std::optional(language->code) : std::nullopt);
    entry.setNote(std::nullopt);
    entry.setState(DictationStatus::queued);
    if (const auto saved = store->save(); !saved)
        report(QStringLiteral("Couldn’t queue the recording: ") + saved.error().errorDescription(), &entry);
    m_parts.recordings->refresh();
    m_parts.transcriptions->resume();
}

void HistoryCommands::transcribeAgain(HistoryEntry* entry, const QString& languageCode) {
    if (!entry) return;
    transcribeAgain(*entry, languageCode.isEmpty() ? std::nullopt : std::optional(Language::fromStored(languageCode)));
}

void HistoryCommands::showOriginal(bool original, HistoryEntry* entry) {
    if (!entry) return;
    if (const auto code = entry->cleanedByCode();
        original && code && m_parts.privacy->grants().value(Grant::rememberSituations))
        entry->record(Feedback{Feedback::Signal::usedOriginal, *code, QStringLiteral("recognized"),
                               Feedback::secondsSinceReference(m_parts.now())});
    entry->show(original);
    HistoryModel& history = *m_parts.history;
    const auto saved = history.store()
                           ? history.store()->save()
                           : std::expected<void, HistoryError>(std::unexpected(HistoryError::unavailable()));
    if (saved)
        history.refresh();
    else
        report(QStringLiteral("Couldn’t save the dictation: ") + saved.error().errorDescription(), entry);
}

HistoryActions HistoryCommands::historyActions(const HistoryEntry& entry) const {
    return modelOf(entry).actions(entry, m_parts.busy(), m_parts.retryAllowed());
}

void HistoryCommands::play(HistoryEntry* entry) {
    if (!entry) return;
    HistoryModel& model = modelOf(*entry);
    if (model.playingID() == entry->id()) {
        model.stopPlayback();
        return;
    }
    if (m_parts.busy()) return;
    if (const auto played = model.play(*entry); !played)
        report(QStringLiteral("Audio playback failed: ") + played.error().errorDescription(), entry);
}

void HistoryCommands::showRecording(HistoryEntry* entry) {
    if (!entry) return;
    const auto url = m_parts.history->recordingURL(entry->id());
    if (!url) {
        report(QStringLiteral("This dictation’s recording is no longer on disk."), entry);
        return;
    }
    m_parts.files->reveal(url->toLocalFile(),
                          [self = QPointer(this), row = entry->weak_from_this()](const QString& message) {
                              if (!self) return;
                              const HistoryEntryPtr shown = row.lock();
                              self->report(message, shown.get());
                          });
}

QList<Term> HistoryCommands::learnedTerms(const QUuid& entry) const {
    QList<Term> all;
    for (const Context& context : m_parts.contexts->store().contexts)
        if (context.effects.vocabulary) all << *context.effects.vocabulary;
    all << m_parts.everywhere->terms();
    QList<Term> learned;
    for (const Term& term : all)
        if (term.learned && term.learned->dictation == entry) learned << term;
    return learned;
}

void HistoryCommands::unlearn(const Term& term) {
    const QList<Context> contexts = m_parts.contexts->store().contexts;
    for (Context context : contexts) {
        if (!context.effects.vocabulary || !context.effects.vocabulary->contains(term)) continue;
        QList<Term> kept = *context.effects.vocabulary;
        kept.removeAll(term);
        context.effects.vocabulary = kept.isEmpty() ? std::nullopt : std::optional(kept);
        m_parts.contexts->update(context);
    }
    QList<Term> everywhere = m_parts.everywhere->terms();
    everywhere.removeAll(term);
    m_parts.everywhere->replace(everywhere);
}

}  // namespace quillora
