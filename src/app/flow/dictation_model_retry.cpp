#include "app/flow/dictation_model.h"
#include "app/flow/dictation_retry.h"
#include "app/models/history_model.h"
#include "kit/history/history_store.h"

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
    DictationRetry retried(entry, resolver.store, environment.capabilities.grants.value(Grant::rememberSituations));
    const QList<QUuid> contexts = retried.rewrite(language, writing);
    m_presenter->present(DictationPresentation::Phase::transcribing(), *id, true, !m_practice->model().running());
    if (!retried.saveTranscribing([this] { return persist(); })) {
        const QString message = m_presenter->message();
        presentFailure(*id, message, entry->transcript());
        return;
    }
    state->resolved = resolver.retry(contexts, language);
    state->pin = m_services.speech->pin();
    setRecording(state);
    state->cleanup.prepare(state->resolved->settings, m_services.textModel);
    if (const auto chat = retried.chat(contexts)) state->chatID = *chat;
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
