#include "app/flow/dictation_model.h"
#include "audio/recording_format.h"

#include <QCoroFuture>
#include <QPointer>

namespace quillora {

void DictationModel::updateLivePreview(const std::shared_ptr<RecordingState>& state) {
    if (m_session.state() != DictationState::recording) return;
    auto capture = m_services.capture;
    hearRecording(*state);
    m_previews.offer(capture->recordedSeconds(), capture->speechFeatures().active,
                     [capture] { return capture->snapshot(); });
    if (m_previewTask) return;
    if (!m_previews.pending()) return;
    startJob(m_previewTask,
             [this, state](quint64 serial, std::stop_token stop) { return previewLoop(serial, state, stop); });
}

QCoro::Task<void> DictationModel::previewLoop(quint64 serial, std::shared_ptr<RecordingState> state,
                                              std::stop_token stop) {
    QPointer<DictationModel> self(this);
    while (true) {
        auto request = m_previews.take();
        if (!request) break;
        QString context;
        if (const auto gathering = state->context) context = co_await gathering->text(m_clock.now());
        if (!self) co_return;
        if (state->hearing) m_services.speech->hint(context);
        m_presenter->beginPreview(request->revision, request->session);
        const QList<Language> languages =
            state->previewLanguage ? QList<Language>{*state->previewLanguage} : state->languages();
        const QUuid session = request->session;
        const std::uint64_t revision = request->revision;
        SpeechTranscribing::OnUpdate onUpdate = [self, session, revision](const QString& text) {
            if (self) self->receiveLiveDraft(text, session, revision);
        };
        // The release's stop ends the decode at its next step; the loop still ends only when `take`
        // finds nothing, so the final decode never overlaps a preview.
        const auto decoded = co_await m_services.speech->preview(request->samples, context, languages, onUpdate, stop);
        if (!self) co_return;
        if (decoded) {
            if (languages.size() > 1 && decoded->languageCertainty >= 0.95 && carries(session)) {
                state->previewLanguage = decoded->language;
                m_presenter->setLanguage(decoded->language, true, session);
            }
            m_previews.complete(*request, decoded->seconds);
            // The transcript so far warms the cleanup up for the text to come, one run at a time.
            if (carries(session) && m_session.state() == DictationState::recording)
                state->cleanup.runAhead(decoded->text);
        } else {
            m_presenter->previewFailed(revision, session);
            m_previews.complete(*request, std::nullopt);
        }
    }
    if (m_previewTask && m_previewTask->serial == serial) {
        m_previewTask.reset();
        Q_EMIT previewTaskChanged();
    }
}

void DictationModel::hearRecording(RecordingState& state) {
    if (!state.hearing || !m_services.speech) return;
    const auto fresh = m_services.capture->recentSince(state.heardSamples);
    if (!fresh.complete) {
        // Samples it missed: the file can no longer begin with what it heard.
        stopHearing(state);
        return;
    }
    state.heardSamples = fresh.total;
    if (!fresh.samples.empty()) m_services.speech->hear(RecordingFormat::stored(fresh.samples));
}

void DictationModel::startHearing(RecordingState& state) {
    if (state.practiceID || !m_services.speech) return;
    m_services.speech->beginHearing(state.languages());
    state.hearing = true;
    m_hearingState = &state;
}

void DictationModel::stopHearing(RecordingState& state) {
    if (!state.hearing) return;
    state.hearing = false;
    // A later dictation's hearing is its own.
    if (m_hearingState != &state) return;
    m_hearingState = nullptr;
    if (m_services.speech) m_services.speech->endHearing();
}

void DictationModel::receiveLiveDraft(const QString& text, const QUuid& id, std::uint64_t revision) {
    if (!carries(id) || m_session.state() != DictationState::recording) return;
    m_presenter->updatePreview(text, revision, id);
}

}  // namespace quillora
