#include "app/flow/live_preview.h"

#include "app/capture/audio_capturing.h"
#include "app/flow/dictation_presenter.h"
#include "app/flow/recording_state.h"
#include "audio/recording_format.h"
#include "kit/dictation/dictation_session.h"
#include "kit/recognition/speech_recognizing.h"

#include <QCoroFuture>
#include <QPointer>

namespace quillora {

LivePreview::LivePreview(const DictationSession& session, std::shared_ptr<SpeechRecognizing> speech,
                         std::shared_ptr<AudioCapturing> capture, DictationPresenter& presenter, UptimeClock clock,
                         QObject* parent)
    : QObject(parent),
      m_session(session),
      m_speech(std::move(speech)),
      m_capture(std::move(capture)),
      m_presenter(presenter),
      m_clock(std::move(clock)) {}

LivePreview::~LivePreview() {
    if (m_task) m_task->stop.request_stop();
}

bool LivePreview::carries(const QUuid& id) const { return m_session.id() == id; }

bool LivePreview::recordingFor(const QUuid& id) const {
    return carries(id) && m_session.state() == DictationState::recording;
}

void LivePreview::begin(const QUuid& id) { m_previews.begin(id); }

void LivePreview::stop() {
    m_previews.stop();
    if (m_task) m_task->stop.request_stop();
}

QCoro::Task<void> LivePreview::waitForLoop() {
    if (!m_task) co_return;
    const QFuture<void> loop = m_task->done;
    co_await loop;
}

void LivePreview::updateLivePreview(const std::shared_ptr<RecordingState>& state) {
    if (m_session.state() != DictationState::recording) return;
    auto capture = m_capture;
    hearRecording(*state);
    m_previews.offer(capture->recordedSeconds(), capture->speechFeatures().active,
                     [capture] { return capture->snapshot(); });
    if (m_task) return;
    if (!m_previews.pending()) return;
    startFlowJob(
        m_task, ++m_serials,
        [this, state](quint64 serial, std::stop_token stop) { return previewLoop(serial, state, stop); },
        [this] { Q_EMIT taskChanged(); });
}

QCoro::Task<void> LivePreview::previewLoop(quint64 serial, std::shared_ptr<RecordingState> state,
                                           std::stop_token stop) {
    QPointer<LivePreview> self(this);
    while (true) {
        auto request = m_previews.take();
        if (!request) break;
        QString context;
        if (const auto gathering = state->context) context = co_await gathering->text(m_clock.now());
        if (!self) co_return;
        if (state->hearing) m_speech->hint(context);
        m_presenter.beginPreview(request->revision, request->session);
        const QList<Language> languages =
            state->previewLanguage ? QList<Language>{*state->previewLanguage} : state->languages();
        const QUuid session = request->session;
        const std::uint64_t revision = request->revision;
        SpeechTranscribing::OnUpdate onUpdate = [self, session, revision](const QString& text) {
            if (self) self->receiveLiveDraft(text, session, revision);
        };
        // The release's stop ends the decode at its next step; the loop still ends only when `take`
        // finds nothing, so the final decode never overlaps a preview.
        const auto decoded = co_await m_speech->preview(request->samples, context, languages, onUpdate, stop);
        if (!self) co_return;
        if (decoded) {
            if (languages.size() > 1 && decoded->languageCertainty >= 0.95 && carries(session)) {
                state->previewLanguage = decoded->language;
                m_presenter.setLanguage(decoded->language, true, session);
            }
            m_previews.complete(*request, decoded->seconds);
            // The transcript so far warms the cleanup up for the text to come, one run at a time.
            if (recordingFor(session)) state->cleanup.runAhead(decoded->text);
        } else {
            m_presenter.previewFailed(revision, session);
            m_previews.complete(*request, std::nullopt);
        }
    }
    if (m_task && m_task->serial == serial) {
        m_task.reset();
        Q_EMIT taskChanged();
    }
}

void LivePreview::hearRecording(RecordingState& state) {
    if (!state.hearing || !m_speech) return;
    const auto fresh = m_capture->recentSince(state.heardSamples);
    if (!fresh.complete) {
        // Samples it missed: the file can no longer begin with what it heard.
        stopHearing(state);
        return;
    }
    state.heardSamples = fresh.total;
    if (!fresh.samples.empty()) m_speech->hear(RecordingFormat::stored(fresh.samples));
}

void LivePreview::startHearing(RecordingState& state) {
    if (state.practiceID || !m_speech) return;
    m_speech->beginHearing(state.languages());
    state.hearing = true;
    m_hearingState = &state;
}

void LivePreview::stopHearing(RecordingState& state) {
    if (!state.hearing) return;
    state.hearing = false;
    // A later dictation's hearing is its own.
    if (m_hearingState != &state) return;
    m_hearingState = nullptr;
    if (m_speech) m_speech->endHearing();
}

void LivePreview::receiveLiveDraft(const QString& text, const QUuid& id, std::uint64_t revision) {
    if (!recordingFor(id)) return;
    m_presenter.updatePreview(text, revision, id);
}

}  // namespace quillora
