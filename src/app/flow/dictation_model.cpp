/*
 * Drives a dictation from the key press to its end, on release, cancellation or a failed start.
 * Three things carry it: the session value says which step is allowed, the shared recording state
 * holds the data, and the operation slot holds the background job that outlasts the key. A press
 * fills the first two at once and then waits for the microphone; a release, a cancellation or a
 * failed start stops the capture and leaves the waiting to an operation. The coroutines here check
 * a QPointer to the model after a wait before they touch it again.
 */
#include "app/flow/dictation_model.h"

#include "app/flow/dictation_event.h"
#include "app/models/history_model.h"
#include "foundation/defaults.h"
#include "foundation/diagnostics.h"
#include "foundation/event_log.h"
#include "foundation/uuid_text.h"
#include "kit/history/history_store.h"

#include <QCoroFuture>
#include <QDir>
#include <QStandardPaths>

namespace quillora {

namespace {

// The recogniser as the dictation's final decode uses it: a refusal because the engine is still
// busy with other work (a paused queue part, a cancelled re-recognition) is waited out.
class WaitingForEngine final : public SpeechTranscribing {
public:
    static constexpr double retryInterval = 0.05;

    WaitingForEngine(std::shared_ptr<SpeechTranscribing> speech, UptimeClock clock)
        : m_speech(std::move(speech)), m_clock(std::move(clock)) {}

    QCoro::Task<std::expected<void, SpeechFailure>> ensureLoaded(QList<Language> languages) override {
        co_return co_await m_speech->ensureLoaded(std::move(languages));
    }
    // The arguments are copied into each attempt, not moved, because a refused attempt is followed
    // by another with the same ones. There is no limit on attempts: the loop ends with a result, a
    // failure other than busy, or a stop.
    QCoro::Task<std::expected<Recognition, SpeechFailure>> transcribe(QString file, QString context,
                                                                      QList<Language> languages, OnUpdate onUpdate,
                                                                      std::stop_token stop) override {
        while (true) {
            auto result = co_await m_speech->transcribe(file, context, languages, onUpdate, stop);
            if (result || !busy(result.error()) || stop.stop_requested()) co_return result;
            const bool slept = co_await m_clock.sleepAsync(UptimeClock::Duration(retryInterval), stop);
            // A sleep that reports false ends the wait, and the caller gets the last busy refusal.
            if (!slept) co_return result;
        }
    }
    QCoro::Task<std::expected<void, SpeechFailure>> transcribeParts(QString file, PartsRequest request, OnPart onPart,
                                                                    std::stop_token stop) override {
        co_return co_await m_speech->transcribeParts(std::move(file), std::move(request), std::move(onPart), stop);
    }

private:
    // The failure is a variant; one that holds something other than an engine error gives a null
    // pointer and so counts as not busy.
    static bool busy(const SpeechFailure& failure) {
        const auto* engine = std::get_if<EngineError>(&failure);
        return engine && *engine == EngineError::busy;
    }

    std::shared_ptr<SpeechTranscribing> m_speech;
    UptimeClock m_clock;
};

}  // namespace

// The pipeline is built around the recogniser in m_services, since the services parameter has been
// moved from by then. It gets the waiting wrapper, while the live preview below gets the bare
// recogniser and so meets a busy refusal directly.
DictationModel::DictationModel(HistoryModel& history, DictationServices services, Defaults& defaults, EventLog& events,
                               std::optional<QString> practiceDirectory, std::function<void(bool)> indicator,
                               Callback capturingChanged, Callback ended, UptimeClock clock, QObject* parent)
    : QObject(parent),
      m_history(history),
      m_services(std::move(services)),
      m_defaults(defaults),
      m_events(events),
      m_capturingChanged(std::move(capturingChanged)),
      m_ended(std::move(ended)),
      m_writingPicks(std::make_shared<WritingPicks>()),
      m_clock(clock),
      m_pipeline(std::make_shared<WaitingForEngine>(m_services.speech, clock), QString(), clock) {
    HistoryModel* historyModel = &m_history;
    m_presenter = std::make_unique<DictationPresenter>(
        m_services.announcer, std::move(indicator),
        [historyModel](const QUuid& id) {
            const auto* store = historyModel->store();
            return store && store->hasAudio(id);
        },
        clock);
    m_livePreview =
        std::make_unique<LivePreview>(m_session, m_services.speech, m_services.capture, *m_presenter, clock);
    connect(m_livePreview.get(), &LivePreview::taskChanged, this, &DictationModel::previewTaskChanged);
    // The practice part works on this object's own session, presenter and pipeline through plain
    // pointers, and its callbacks capture this, so it must not outlive the model.
    DictationPractice::Parts practice;
    practice.session = &m_session;
    practice.presenter = m_presenter.get();
    practice.pipeline = &m_pipeline;
    practice.endSession = [this](const QUuid& id, bool failed) { finishSession(id, failed); };
    // A recording that is too short ends the session as not failed and shows the quick tap title
    // instead of the failure title.
    practice.tooShort = [this](const QUuid& id, const QString& detail) {
        conclude(id,
                 DictationResult{DictationResult::Kind::tooShort, QString(), std::nullopt,
                                 QString::fromUtf8(quickTapTitle), detail},
                 std::nullopt);
    };
    m_practice = std::make_unique<DictationPractice>(std::move(practice),
                                                     practiceDirectory.value_or(PracticeSession::defaultDirectory()));
}

// The preview and the recording are ended while the members they work with still exist. Operations
// are not waited for here; they find their QPointer null when they resume.
DictationModel::~DictationModel() {
    m_livePreview->stop();
    if (m_recording) m_recording->close();
}

HistoryStore* DictationModel::store() const { return m_history.store(); }

QString DictationModel::recordingFile(const QUuid& id) const {
    auto* history = store();
    return history ? history->audioURL(id) : QString();
}

// Callers change a copy of the session and pass it in, so listeners see one complete step and
// nothing when the step changed nothing. The capturing callback runs after the signal, and only
// when capturing itself flipped: a change between two states that both capture doesn't call it.
void DictationModel::setSession(DictationSession session) {
    if (session == m_session) return;
    const bool wasCapturing = m_session.capturing();
    m_session = session;
    Q_EMIT sessionChanged();
    if (wasCapturing != m_session.capturing() && m_capturingChanged) m_capturingChanged();
}

void DictationModel::finishSession(const QUuid& id, bool failed) {
    auto next = m_session;
    next.finish(id, failed);
    setSession(next);
}

void DictationModel::setRecording(std::shared_ptr<RecordingState> state) {
    if (m_recording == state) return;
    m_recording = std::move(state);
    Q_EMIT recordingChanged();
}

// Each job gets a fresh serial, which it hands back to clearOperation when it ends.
void DictationModel::startOperation(const std::function<QCoro::Task<void>(quint64, std::stop_token)>& body) {
    startFlowJob(m_operation, ++m_serials, body, [this] { Q_EMIT operationChanged(); });
}

// A job may clear only itself. If job 4 ends when job 5 already holds the slot, 5 differs from 4
// and the slot stays as it is.
void DictationModel::clearOperation(quint64 serial) {
    if (!m_operation || m_operation->serial != serial) return;
    m_operation.reset();
    Q_EMIT operationChanged();
}

// The session alone isn't enough: after it has ended, the capture may still be closing, the
// preview loop still running out or an operation still tidying up, and a new dictation would share
// their microphone and engine.
bool DictationModel::busy() const {
    return m_session.id().has_value() || m_services.capture->activity() != CaptureActivity::idle() ||
           m_livePreview->hasTask() || m_operation.has_value();
}

// Decides first whether the press counts, then sets up the recording state, and only at the end
// asks for the microphone. Up to the point where an id is given, a refused press changes nothing
// but possibly an abandoned practice.
void DictationModel::begin(const DictationEnvironment& environment, double pressed,
                           const std::optional<ContextChoices>& choices, const std::optional<Language>& language) {
    auto& practice = m_practice->model();
    if (environment.setupInFront && !practice.running()) {
        qCInfo(Diagnostics::shortcut(), "press ignored: Setup is in front and practice isn't running");
        return;
    }
    // Practice left running after Setup went out of front is given up here, before its session id
    // is read below to choose between a practice run and an ordinary dictation.
    if (practice.running() && !environment.setupInFront && !m_session.id()) practice.abandon();

    const bool ready = m_services.speech->ready();
    const bool microphone = environment.capabilities.permissions.microphone;
    const bool isBusy = environment.busy || busy();
    std::optional<QUuid> id;
    if (ready && microphone && !isBusy) {
        // The session has its own say: begin can still give no id, and then the changed copy is
        // dropped and the press is logged as ignored.
        auto next = m_session;
        id = next.begin();
        if (id) setSession(next);
    }
    if (!id) {
        qCInfo(Diagnostics::shortcut(), "press ignored model=%d microphone=%d busy=%d session=%s", int(ready),
               int(microphone), int(isBusy), qUtf8Printable(rawValue(m_session.state())));
        return;
    }

    m_history.stopPlayback();
    m_services.insertion->stopWatchingEdits();

    DictationResolver resolver(m_defaults, environment.capabilities);
    if (choices) resolver.choices = *choices;
    resolver.language = language;
    // Resolved before the resolver is moved into startRecording at the end. A practice run is
    // resolved without contexts.
    const Resolved resolved = practice.sessionID() ? resolver.withoutContexts() : resolver.resolve();

    // The state starts without a history entry, which is why the failure and cancel paths check
    // for one.
    auto state = std::make_shared<RecordingState>(environment, nullptr, resolved, m_clock.now());
    state->practiceID = practice.sessionID();
    state->pressed = pressed;
    state->pin = m_services.speech->pin();
    setRecording(state);

    auto speech = m_services.speech;
    // The lambda captures nothing and takes its arguments by value: they live in the coroutine's
    // frame, while the closure itself is gone once begin returns. The task is not awaited, so
    // loading goes on while the user speaks.
    auto load = [](std::shared_ptr<SpeechRecognizing> speech, QList<Language> languages) -> QCoro::Task<void> {
        // A failure here shows again, with its reason, when recognition itself loads the model.
        co_await speech->ensureLoaded(std::move(languages));
    };
    load(speech, resolved.settings.languages);

    state->cleanup.prepare(resolved.settings, m_services.textModel);
    m_livePreview->begin(*id);
    m_services.capture->resetLevels();
    m_presenter->present(DictationPresentation::Phase::listening(), *id, true, !practice.sessionID(),
                         DictationTriggerTexts::listening(environment.mode, false));
    // Not awaited either; begin returns while the microphone is still opening, and the listening
    // view is already up by then.
    startRecording(*id, state, std::move(resolver));
}

// Waits for the capture to open, then sorts out three outcomes: the session accepts the start, the
// dictation is gone and the microphone has to be closed, or the start failed and the user is told.
QCoro::Task<void> DictationModel::startRecording(QUuid id, std::shared_ptr<RecordingState> state,
                                                 DictationResolver resolver) {
    const CaptureActivity activity = state->practiceID ? CaptureActivity::practice(id) : CaptureActivity::dictation(id);
    const QPointer<DictationModel> self(this);
    const auto started = co_await startCapture(id, state, std::move(resolver));
    if (!self) co_return;
    if (started) {
        auto next = m_session;
        if (next.started(id)) {
            setSession(next);
            m_livePreview->startHearing(*state);
            // The meter callbacks hold the state weakly, so they don't keep a finished recording
            // alive, and they do nothing once it has gone.
            std::weak_ptr<RecordingState> weakState = state;
            m_services.capture->startMeter(
                [self, weakState] {
                    if (auto locked = weakState.lock(); self && locked) self->m_livePreview->updateLivePreview(locked);
                },
                [self, weakState, id](const QString& message) {
                    auto locked = weakState.lock();
                    if (!self || !locked || !self->carries(id)) return;
                    // The first failure message is kept. The recording is then finished as if the
                    // key had been released, so what was captured up to that point still goes
                    // through the usual path.
                    if (!locked->captureFailure) locked->captureFailure = message;
                    self->finish();
                },
                [self, id] {
                    if (self && self->carries(id)) self->finish();
                });
            // The key was let go while the microphone was still opening. That earlier finish only
            // noted the release, so the real one runs now.
            if (m_session.finishesWhenStarted()) finish();
        } else {
            stopStaleCapture(activity);
        }
        co_return;
    }
    if (!carries(id)) {
        // A start that ended after its dictation was cancelled must not leave the microphone open.
        stopStaleCapture(activity);
        co_return;
    }
    if (started.error().cancelled) co_return;
    recordingStartFailed(started.error().description, id, state);
}

// The stop's future is dropped on purpose: no dictation is left to use its result.
void DictationModel::stopStaleCapture(CaptureActivity activity) {
    // A capture left idle by the cancel may still have opened the microphone after it; another
    // owner's capture is left alone.
    const auto now = m_services.capture->activity();
    if (now == activity || now == CaptureActivity::idle()) {
        auto stopped = m_services.capture->stop();
        (void)stopped;
    }
}

// Marks the entry, logs, and closes the recording before the view changes. The entry, its
// transcript and the practice id are read first because endRecording drops the model's hold on the
// state; the state parameter keeps it alive here and in the operation.
void DictationModel::recordingStartFailed(const QString& description, const QUuid& id,
                                          std::shared_ptr<RecordingState> state) {
    if (state->entry) {
        state->entry->setState(DictationStatus::failed);
        state->entry->setNote(DictationNote(DictationNote::Reason::described(description)));
        if (persist()) refreshHistory(std::nullopt);
    }
    logEvent(*state, state->entry, QStringLiteral("failed"), description);
    const HistoryEntryPtr entry = state->entry;
    const QString transcript = entry ? entry->transcript() : QString();
    const auto practiceID = state->practiceID;
    endRecording();
    auto capture = m_services.capture->stop();
    if (practiceID) m_practice->recordingFailed(description);
    // Started before the session ends, so a listener of the session change that asks busy()
    // already gets true from the operation.
    startOperation([this, id, state, capture](quint64 serial, std::stop_token) {
        return startFailedOperation(serial, id, state, capture);
    });
    finishSession(id, true);
    const QString detail = QStringLiteral("Couldn\u2019t record: ") + description;
    m_presenter->present(DictationPresentation::Phase::result(
                             DictationResult::failure(QString::fromUtf8(failureTitle), detail, transcript)),
                         id, false, false, detail);
}

// Holds the operation slot until the capture has really stopped, then either discards the practice
// recording or adds the size of this dictation's audio to the storage total.
QCoro::Task<void> DictationModel::startFailedOperation(quint64 serial, QUuid id, std::shared_ptr<RecordingState> state,
                                                       QFuture<CaptureResult> capture) {
    // The model may be destroyed while this waits; nothing of it is touched after that.
    const QPointer<DictationModel> self(this);
    co_await capture;
    if (!self) co_return;
    if (state->practiceID) {
        m_practice->discard(id, *state->practiceID);
    } else {
        m_history.setStorageBytes(m_history.storageBytes() + m_history.audioBytes(id));
    }
    clearOperation(serial);
}

// Has two meanings, depending on the session. While the microphone is still opening it only notes
// the release; once recording runs, it stops the capture and starts the operation that recognises.
// A second call gets no id from the session and does nothing.
void DictationModel::finish() {
    if (!m_recording) return;
    if (m_session.state() == DictationState::starting) {
        auto next = m_session;
        next.release();
        setSession(next);
        m_recording->released = m_clock.now();
        return;
    }
    auto next = m_session;
    const auto id = next.release();
    if (!id) return;
    setSession(next);
    auto state = m_recording;
    // A release noted while the capture was starting is kept, so the logged total counts from the
    // moment the key went up.
    if (!state->released) state->released = m_clock.now();
    m_livePreview->stop();
    // The cores go to recognition now; the cleanup keeps what its run-ahead finished.
    state->cleanup.stopRunningAhead();
    auto capture = m_services.capture->stop();
    m_services.capture->stopMeter();
    // Fixed once at the release, so time spent waiting for the capture and the preview uses it up:
    // a release at 12.0 gives 12.3, however late the audio arrives.
    const double deadline = m_clock.now() + contextDelay;
    m_presenter->present(DictationPresentation::Phase::transcribing(), *id, false, false);
    const std::optional<QUuid> refresh = state->practiceID ? std::nullopt : std::optional(*id);
    const QUuid token = *id;
    // The lambda only calls the coroutine, which takes everything by value, so nothing depends on
    // the closure after the call.
    startOperation([this, token, state, capture, deadline, refresh](quint64 serial, std::stop_token) {
        return finishOperation(serial, token, state, capture, deadline, refresh);
    });
}

// Waits for the capture, then for the preview loop, and only then processes the audio.
QCoro::Task<void> DictationModel::finishOperation(quint64 serial, QUuid id, std::shared_ptr<RecordingState> state,
                                                  QFuture<CaptureResult> capture, double deadline,
                                                  std::optional<QUuid> refresh) {
    // The model may be destroyed while this waits; nothing of it is touched after that.
    const QPointer<DictationModel> self(this);
    co_await capture;
    if (!self) co_return;
    // A future that ended without a result must not be read, so an empty capture result stands in
    // for it.
    const CaptureResult result = capture.isValid() && capture.resultCount() > 0 ? capture.result() : CaptureResult{};
    co_await m_livePreview->waitForLoop();
    if (!self) co_return;
    co_await finishCaptured(state, id, result, deadline);
    if (!self) co_return;
    // The slot is cleared before endRecording, so its ended callback doesn't find this operation
    // still counted as busy.
    clearOperation(serial);
    endRecording();
    refreshHistory(refresh);
}

// Forbids the paste and cancels the state's work first, then undoes whatever stage was reached.
// The entry is saved as cancelled at once; its duration follows from the operation, once the
// capture has stopped.
void DictationModel::cancel(const DictationNote::Reason& reason) {
    auto state = m_recording;
    if (state) {
        state->insertionAllowed = false;
        state->cancelWork();
    }
    m_livePreview->stop();
    // Once inserting has begun, the session and the entry are left alone and only the view is
    // dismissed; the step already running brings the dictation to its end.
    if (m_session.state() == DictationState::inserting) {
        m_presenter->dismiss();
        return;
    }
    const auto id = m_session.id();
    const HistoryEntryPtr entry = state ? state->entry : nullptr;
    std::optional<QFuture<CaptureResult>> capture;
    if (m_services.capture->activity() != CaptureActivity::idle()) capture = m_services.capture->stop();
    m_services.capture->stopMeter();
    auto next = m_session;
    next.cancel();
    setSession(next);
    m_presenter->dismiss();
    if (entry) {
        entry->setState(DictationStatus::cancelled);
        entry->setNote(DictationNote(reason));
        persist();
    }
    if (state) logEvent(*state, entry, QStringLiteral("cancelled"));
    m_practice->cancelled();
    // An operation that is already running, such as one in recognition, ends the recording itself.
    // A second one would take its slot.
    if (!m_operation) {
        // The history is told of this dictation only if a capture was stopped here and it wasn't a
        // practice run.
        const std::optional<QUuid> refresh = (capture && !(state && state->practiceID)) ? id : std::nullopt;
        startOperation([this, id, state, capture, refresh](quint64 serial, std::stop_token) {
            return cancelOperation(serial, id, state, capture, refresh);
        });
    }
    m_presenter->report(reason.text());
}

QCoro::Task<void> DictationModel::cancelOperation(quint64 serial, std::optional<QUuid> id,
                                                  std::shared_ptr<RecordingState> state,
                                                  std::optional<QFuture<CaptureResult>> capture,
                                                  std::optional<QUuid> refresh) {
    std::optional<CaptureResult> result;
    // The model may be destroyed while this waits; nothing of it is touched after that.
    const QPointer<DictationModel> self(this);
    if (capture) {
        const QFuture<CaptureResult> stopped = *capture;
        co_await stopped;
        if (!self) co_return;
        if (stopped.resultCount() > 0) result = stopped.result();
    }
    co_await m_livePreview->waitForLoop();
    if (!self) co_return;
    const HistoryEntryPtr entry = state ? state->entry : nullptr;
    // A capture error outranks the cancellation: the entry saved as cancelled becomes failed, with
    // the error as its note. Without a result the entry stays as cancel left it.
    if (entry && result) {
        entry->setDuration(result->duration);
        if (result->error) {
            entry->setState(DictationStatus::failed);
            entry->setNote(DictationNote(DictationNote::Reason::described(*result->error)));
        }
        persist();
    }
    if (id && state && state->practiceID) m_practice->discard(*id, *state->practiceID);
    clearOperation(serial);
    endRecording();
    refreshHistory(refresh);
}

// Closing comes before letting go because coroutines may share the state, so dropping this pointer
// alone wouldn't end it. The ended callback runs last, and also when there was no recording.
void DictationModel::endRecording() {
    if (m_recording) m_recording->close();
    setRecording(nullptr);
    if (m_ended) m_ended();
}

void DictationModel::conclude(const QUuid& id, DictationResult result, const std::optional<QString>& message) {
    finishSession(id, false);
    m_presenter->present(DictationPresentation::Phase::result(std::move(result)), id, false, false, message);
}

// An empty title falls back to the general failure title. The detail serves twice, in the result
// shown and as the message passed with it.
void DictationModel::presentFailure(const QUuid& id, const QString& detail, const QString& transcript,
                                    std::optional<QUuid> entryID, const QString& title) {
    finishSession(id, true);
    m_presenter->present(DictationPresentation::Phase::result(DictationResult::failure(
                             title.isEmpty() ? QString::fromUtf8(failureTitle) : title, detail, transcript, entryID)),
                         id, false, false, detail);
}

// The text is copied before the dismissal, which takes down the presentation it is read from.
void DictationModel::copyResult() {
    const auto& result = m_presenter->presentation().result();
    if (!result || result->transcript.isEmpty()) return;
    m_services.insertion->copy(result->transcript);
    m_presenter->dismiss();
}

void DictationModel::modelFailed() {
    auto next = m_session;
    next.fail();
    setSession(next);
}

void DictationModel::prepared() {
    auto next = m_session;
    next.prepared();
    setSession(next);
}

// The future is copied because the operation may clear its slot during the wait. An operation
// started in the meantime is not waited for.
QCoro::Task<void> DictationModel::waitForCurrentOperation() {
    const QPointer<DictationModel> self(this);
    if (m_operation) {
        const QFuture<void> operation = m_operation->done;
        co_await operation;
        if (!self) co_return;
    }
    co_await m_livePreview->waitForLoop();
}

// The time comes from the same clock that stamped the release, as the logged total is the
// difference of the two.
void DictationModel::logEvent(RecordingState& state, const HistoryEntryPtr& entry, const QString& outcome,
                              const std::optional<QString>& error) {
    logDictation(m_events, state, entry, outcome, error, m_clock.now());
}

}  // namespace quillora
