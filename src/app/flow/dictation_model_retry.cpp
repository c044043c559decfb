#include "app/flow/dictation_model.h"
#include "app/models/history_model.h"
#include "kit/history/feedback.h"
#include "kit/history/history_store.h"

#include <QDateTime>

namespace quillora {

void DictationModel::retry(const HistoryEntryPtr& entry, const std::optional<Language>& language,
                           const std::optional<Context>& writing, const DictationEnvironment& environment) {
    if (!entry || environment.busy || busy() || !m_services.speech->ready() || environment.setupVisible || !store())
        return;
    auto next = m_session;
    const auto id = next.beginRetry();
    if (!id) return;
    setSession(next);

    DictationResolver resolver(m_defaults, environment.capabilities);
    auto state = std::make_shared<RecordingState>(environment, entry, std::nullopt, m_clock.now());
    QList<QUuid> contexts;
    if (const auto ids = entry->contextIDs())
        for (const auto& contextID : *ids) contexts.append(contextID);
    const bool remembers = environment.capabilities.grants.value(Grant::rememberSituations);
    const double now = Feedback::secondsSinceReference(QDateTime::currentDateTimeUtc());
    if (writing) {
        if (const auto previous = entry->writing(); previous && *previous != writing->name && remembers)
            entry->record(Feedback{Feedback::Signal::contextsChanged, *previous, writing->name, now});
        QList<QUuid> list{writing->id};
        for (const auto& contextID : contexts) {
            const auto known = resolver.store[contextID];
            if (!known || known->group == Context::Group::project || known->group == Context::Group::chat)
                list.append(contextID);
        }
        contexts = list;
        entry->setWriting(writing->name);
        entry->setWritingPick(WritingSource::chosen);
        entry->setContextIDs(std::vector<QUuid>(contexts.begin(), contexts.end()));
    }
    if (language) {
        if (const auto previous = entry->language(); previous && *previous != language->code && remembers)
            entry->record(Feedback::retried(language->code, *previous, now));
    }
    m_presenter->present(DictationPresentation::Phase::transcribing(), *id, true, !m_practice->running());

    // What the save below replaces, so that a failed save leaves the entry as it was.
    const QString previousStatus = entry->status();
    const QString previousDetail = entry->detail();
    entry->setState(DictationStatus::transcribing);
    entry->setNote(std::nullopt);
    if (!persist()) {
        entry->setStatus(previousStatus);
        entry->setDetail(previousDetail);
        const QString message = m_presenter->message();
        presentFailure(*id, message, entry->transcript());
        return;
    }
    state->resolved = resolver.retry(contexts, language);
    state->pin = m_services.speech->pin();
    setRecording(state);
    state->cleanup.prepare(state->resolved->settings, m_services.textModel);
    for (const auto& contextID : contexts) {
        const auto known = resolver.store[contextID];
        if (known && known->group == Context::Group::chat) {
            state->chatID = contextID;
            break;
        }
    }
    m_presenter->report(QStringLiteral("Transcribing saved audio\u2026"));
    auto gathering = ContextRecipe::retry(state->resolved->settings).start(m_clock);
    state->context = gathering;
    const QString file = recordingFile(entry->id());
    const QUuid token = *id;
    startOperation([this, entry, state, token, file, gathering](quint64 serial, std::stop_token) {
        return retryOperation(serial, entry, state, token, file, gathering);
    });
}

QCoro::Task<void> DictationModel::retryOperation(quint64 serial, HistoryEntryPtr entry,
                                                 std::shared_ptr<RecordingState> state, QUuid id, QString file,
                                                 std::shared_ptr<ContextGathering> gathering) {
    const QPointer<DictationModel> self(this);
    const QList<Hint> hints = co_await gathering->hints(std::nullopt);
    if (!self) co_return;
    co_await recognize(entry, state, id, file, hints);
    if (!self) co_return;
    clearOperation(serial);
    endRecording();
    refreshHistory(std::nullopt);
}

}  // namespace quillora
