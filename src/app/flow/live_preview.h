#pragma once

#include "app/flow/flow_job.h"
#include "audio/live_preview_queue.h"
#include "foundation/uptime_clock.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QUuid>

#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>

namespace quillora {

class AudioCapturing;
class DictationPresenter;
class DictationSession;
class RecordingState;
class SpeechRecognizing;

// The drafts shown while a dictation records, and speech recognition hearing the recording as it is
// made. Slices are decoded one at a time by one loop; a draft or a language reaches the presenter
// only while the session still carries its dictation. Main thread.
class LivePreview : public QObject {
    Q_OBJECT

public:
    LivePreview(const DictationSession& session, std::shared_ptr<SpeechRecognizing> speech,
                std::shared_ptr<AudioCapturing> capture, DictationPresenter& presenter, UptimeClock clock,
                QObject* parent = nullptr);
    ~LivePreview() override;

    [[nodiscard]] const LivePreviewQueue& previews() const { return m_previews; }
    [[nodiscard]] bool hasTask() const { return m_task.has_value(); }

    // A new dictation: its slices count from the start.
    void begin(const QUuid& id);
    // The recording grew: hear it and, when a slice is due, decode it.
    void updateLivePreview(const std::shared_ptr<RecordingState>& state);
    // Nothing more is queued; a running decode ends at its next step.
    void stop();
    // Returns when the loop has ended, so the final decode never overlaps a preview decode.
    QCoro::Task<void> waitForLoop();

    // Speech recognition hears the recording while it is made: started with the capture, handed the
    // samples captured since the last tick, and stopped once the recording is transcribed or dropped.
    void startHearing(RecordingState& state);
    void stopHearing(RecordingState& state);

Q_SIGNALS:
    void taskChanged();

private:
    void hearRecording(RecordingState& state);
    QCoro::Task<void> previewLoop(quint64 serial, std::shared_ptr<RecordingState> state, std::stop_token stop);
    void receiveLiveDraft(const QString& text, const QUuid& id, std::uint64_t revision);
    [[nodiscard]] bool carries(const QUuid& id) const;
    [[nodiscard]] bool recordingFor(const QUuid& id) const;

    const DictationSession& m_session;
    std::shared_ptr<SpeechRecognizing> m_speech;
    std::shared_ptr<AudioCapturing> m_capture;
    DictationPresenter& m_presenter;
    UptimeClock m_clock;
    std::optional<FlowJob> m_task;
    LivePreviewQueue m_previews;
    // The recording speech recognition hears now; compared only, never followed.
    const RecordingState* m_hearingState = nullptr;
    quint64 m_serials = 0;
};

}  // namespace quillora
