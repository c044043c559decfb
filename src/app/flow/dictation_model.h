/*
 * Declares the object that turns key presses, releases and cancellations into steps of one
 * dictation at a time, and owns the presenter, preview, pipeline and practice parts those steps
 * use. The public calls return at once, except the awaitable waitForCurrentOperation; the waiting
 * is done by private coroutines. These take their arguments by value, since a reference could
 * dangle by the time they resume. State is shared through the session, the recording and a single
 * operation slot, and signals report when they change.
 */
#pragma once

#include "app/flow/context_resolution.h"
#include "app/flow/dictation_practice.h"
#include "app/flow/dictation_presenter.h"
#include "app/flow/dictation_services.h"
#include "app/flow/flow_job.h"
#include "app/flow/live_preview.h"
#include "app/flow/recording_state.h"
#include "context/contexts/context.h"
#include "context/contexts/dictation_resolver.h"
#include "foundation/uptime_clock.h"
#include "kit/cleanup/transcription_pipeline.h"
#include "kit/dictation/dictation_note.h"
#include "kit/dictation/dictation_session.h"

#include <QFuture>
#include <QObject>
#include <QPromise>
#include <QString>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

namespace quillora {

class Defaults;
class EventLog;
class HistoryModel;
class HistoryStore;

// The one owner of dictation: a press becomes a recording, a release recognition, cleanup, a paste
// and a saved entry, a cancellation a cleanly stopped capture with a note on the entry. Every step
// that resumes after a wait first checks that the session still carries its dictation's id, so a
// late answer of an earlier dictation changes nothing. Main thread.
class DictationModel : public QObject {
    Q_OBJECT

public:
    using Callback = std::function<void()>;

    using Job = FlowJob;

    // In seconds, added to the clock's time at the release to give the deadline that goes with the
    // captured audio. A release at 20.0 gives 20.3.
    static constexpr double contextDelay = 0.3;
    static constexpr const char* transcribingText = "Transcribing on your computer\u2026";
    // Holds a character outside ASCII, so it has to be read with QString::fromUtf8.
    static constexpr const char* failureTitle = "Couldn\u2019t finish dictation";
    static constexpr const char* quickTapTitle = "That was a quick tap";

    // The history, defaults and event log are kept as references and must outlive the model.
    // Without a practice directory the default one is used, and either of the two callbacks,
    // capturingChanged and ended, may be empty.
    DictationModel(HistoryModel& history, DictationServices services, Defaults& defaults, EventLog& events,
                   std::optional<QString> practiceDirectory, std::function<void(bool)> indicator,
                   Callback capturingChanged, Callback ended, UptimeClock clock = UptimeClock(),
                   QObject* parent = nullptr);
    ~DictationModel() override;

    [[nodiscard]] DictationPresenter& presenter() { return *m_presenter; }
    [[nodiscard]] PracticeModel& practice() { return m_practice->model(); }
    [[nodiscard]] const DictationSession& session() const { return m_session; }
    [[nodiscard]] const std::shared_ptr<RecordingState>& recording() const { return m_recording; }
    // True from a release, cancellation or failed start until that job has tidied up, but not
    // while the user is merely speaking.
    [[nodiscard]] bool hasOperation() const { return m_operation.has_value(); }
    [[nodiscard]] bool hasPreviewTask() const { return m_livePreview->hasTask(); }
    [[nodiscard]] const LivePreviewQueue& previews() const { return m_livePreview->previews(); }
    [[nodiscard]] const std::shared_ptr<WritingPicks>& writingPicks() const { return m_writingPicks; }
    void setWritingPicks(std::shared_ptr<WritingPicks> picks) { m_writingPicks = std::move(picks); }

    // Run when an edit of a pasted dictation was kept.
    Callback editKept = [] {};

    // Can stay true after the session has ended, until the capture, the preview and the operation
    // are done too. A press in that time is ignored.
    [[nodiscard]] bool busy() const;
    // The time of the press is on the caller's account and is stored as given. Without choices or
    // a language, the resolver works from its own. A refused press is only logged, so callers that
    // need to know look at the session.
    void begin(const DictationEnvironment& environment, double pressed,
               const std::optional<ContextChoices>& choices = std::nullopt,
               const std::optional<Language>& language = std::nullopt);
    // May be called before the microphone is open, in which case the recording finishes as soon as
    // it starts, and may be called again without effect.
    void finish();
    // The reason is stored as the entry's note and also reported to the user, unless the paste has
    // already begun.
    void cancel(const DictationNote::Reason& reason);
    void retry(const HistoryEntryPtr& entry, const std::optional<Language>& language,
               const std::optional<Context>& writing, const DictationEnvironment& environment);
    // Does nothing when no result is shown or its transcript is empty.
    void copyResult();
    void modelFailed();
    // The speech model is ready and the history open: an idle session becomes ready.
    void prepared();
    QCoro::Task<void> waitForCurrentOperation();

Q_SIGNALS:
    // The session and recording signals are sent only when the new value differs from the old one.
    void sessionChanged();
    void recordingChanged();
    void operationChanged();
    void previewTaskChanged();

private:
    // Why a capture start failed: cancelled (nobody is told) or with the user's sentence.
    struct StartFailure {
        // When set, the description is not read: startRecording returns first.
        bool cancelled = false;
        QString description;
    };
    using Started = std::expected<void, StartFailure>;

    // Takes a changed copy rather than changing in place, so the old and new sessions can be
    // compared before anyone is told.
    void setSession(DictationSession session);
    // The session's dictation ends, failed or not.
    void finishSession(const QUuid& id, bool failed);
    void setRecording(std::shared_ptr<RecordingState> state);
    void startOperation(const std::function<QCoro::Task<void>(quint64, std::stop_token)>& body);
    // Does nothing unless the serial is that of the job in the slot.
    void clearOperation(quint64 serial);
    // False as well when the session carries no id, since an empty optional never equals an id.
    [[nodiscard]] bool carries(const QUuid& id) const { return m_session.id() == id; }
    [[nodiscard]] HistoryStore* store() const;
    // Empty when the history has no store.
    [[nodiscard]] QString recordingFile(const QUuid& id) const;

    // The dictation model's own steps.
    QCoro::Task<void> startRecording(QUuid id, std::shared_ptr<RecordingState> state, DictationResolver resolver);
    // The state is taken by value to keep it alive after endRecording has dropped the model's own
    // pointer.
    void recordingStartFailed(const QString& description, const QUuid& id, std::shared_ptr<RecordingState> state);
    void stopStaleCapture(CaptureActivity activity);
    void endRecording();
    void conclude(const QUuid& id, DictationResult result, const std::optional<QString>& message);
    // An empty title means the general failure title.
    void presentFailure(const QUuid& id, const QString& detail, const QString& transcript,
                        std::optional<QUuid> entryID = std::nullopt, const QString& title = QString());
    QCoro::Task<void> finishOperation(quint64 serial, QUuid id, std::shared_ptr<RecordingState> state,
                                      QFuture<CaptureResult> capture, double deadline, std::optional<QUuid> refresh);
    QCoro::Task<void> cancelOperation(quint64 serial, std::optional<QUuid> id, std::shared_ptr<RecordingState> state,
                                      std::optional<QFuture<CaptureResult>> capture, std::optional<QUuid> refresh);
    QCoro::Task<void> startFailedOperation(quint64 serial, QUuid id, std::shared_ptr<RecordingState> state,
                                           QFuture<CaptureResult> capture);

    // Capture and end of recording.
    QCoro::Task<Started> startCapture(QUuid id, std::shared_ptr<RecordingState> state, DictationResolver resolver);
    void logMicrophoneStarted(RecordingState& state, double startInstant);
    QCoro::Task<void> finishCaptured(std::shared_ptr<RecordingState> state, QUuid id, CaptureResult result,
                                     double contextDeadline);
    QCoro::Task<void> transcribe(std::shared_ptr<RecordingState> state, QUuid id, double duration,
                                 double contextDeadline);
    void receiveDraft(const QString& text, const QUuid& token);

    // Recognition, cleanup and paste.
    QCoro::Task<void> recognize(HistoryEntryPtr entry, std::shared_ptr<RecordingState> state, QUuid token, QString file,
                                QList<Hint> hints);
    QCoro::Task<void> handleRecognition(HistoryEntryPtr entry, std::shared_ptr<RecordingState> state, QUuid token,
                                        QString text, double seconds);
    void finishNoSpeech(const HistoryEntryPtr& entry, const QUuid& token);
    QCoro::Task<void> insertRecognized(QString text, std::shared_ptr<RecordingState> state,
                                       std::optional<LanguageRules> fitting, HistoryEntryPtr entry, QUuid token);
    void watchEdits(const InsertionTarget& destination, const QString& pasted, const EditWatcherAnchors& anchors,
                    const QUuid& entryID);
    void recordEdit(const QUuid& entryID, const QString& pasted, const QString& final);
    bool persist();
    void refreshHistory(const std::optional<QUuid>& recorded);
    void presentSaveFailed(const QUuid& token, const QString& transcript);
    void logEvent(RecordingState& state, const HistoryEntryPtr& entry, const QString& outcome,
                  const std::optional<QString>& error = std::nullopt);

    // Retry.
    QCoro::Task<void> retryOperation(quint64 serial, HistoryEntryPtr entry, std::shared_ptr<RecordingState> state,
                                     QUuid id, QString file, std::shared_ptr<ContextGathering> gathering);

    // Declared before the preview and practice parts, which work with it, so that it is destroyed
    // after them.
    std::unique_ptr<DictationPresenter> m_presenter;
    DictationSession m_session;
    HistoryModel& m_history;
    // Must stay above the pipeline, whose initialiser reads the recogniser from here.
    DictationServices m_services;
    Defaults& m_defaults;
    EventLog& m_events;
    Callback m_capturingChanged;
    Callback m_ended;
    // Null between dictations. Operations hold their own shared pointer, so a state can outlive
    // its place here.
    std::shared_ptr<RecordingState> m_recording;
    std::unique_ptr<LivePreview> m_livePreview;
    std::shared_ptr<WritingPicks> m_writingPicks;
    // One slot: while it is filled, begin refuses a press and cancel starts no second job.
    std::optional<Job> m_operation;
    UptimeClock m_clock;
    TranscriptionPipeline m_pipeline;
    // After the pipeline it reads, so that it goes first.
    std::unique_ptr<DictationPractice> m_practice;
    // Raised before each use, so the first job has serial 1 and a later one never repeats an
    // earlier number.
    quint64 m_serials = 0;
};

}  // namespace quillora
