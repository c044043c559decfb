#pragma once

#include "app/capture/capture_activity.h"
#include "audio/capture_writer.h"
#include "audio/speech_features.h"
#include "desktop/sound/capture_start_error.h"

#include <QCoroTask>
#include <QFuture>
#include <QString>

#include <expected>
#include <functional>
#include <optional>
#include <vector>

namespace quillora {

// The dictation flow's capture service; main thread only. The capture model is its one
// implementation.
class AudioCapturing {
public:
    using Started = std::expected<void, CaptureStartError>;
    using Tick = std::function<void()>;
    using Stopped = std::function<void(const QString& message)>;

    virtual ~AudioCapturing() = default;

    [[nodiscard]] virtual CaptureActivity activity() const = 0;
    // Seconds recorded, changing once a whole second.
    [[nodiscard]] virtual double elapsed() const = 0;
    // Seconds recorded so far, exact to the device frame.
    [[nodiscard]] virtual double recordedSeconds() const = 0;
    // The latest converted audio, at most 15 s of 16 kHz samples.
    [[nodiscard]] virtual std::vector<float> snapshot() const = 0;
    // The converted audio after the first `from` samples of this capture, as far as it is still
    // held; none, and not complete, where the capture keeps no such record.
    [[nodiscard]] virtual RecentAudio::Since recentSince(std::uint64_t from) const { return {{}, from, false}; }
    [[nodiscard]] virtual const SpeechFeatures& speechFeatures() const = 0;

    virtual void setActivity(CaptureActivity activity) = 0;
    // Sets the activity at once, then opens the microphone; a start overtaken by another fails
    // with a cancellation.
    [[nodiscard]] virtual QCoro::Task<Started> start(CaptureActivity activity, std::optional<QString> path) = 0;
    // Sets the activity to idle and stops the recorder; the result arrives once the file is
    // finished.
    [[nodiscard]] virtual QFuture<CaptureResult> stop() = 0;
    // Every 20 ms on the main thread until stopped; `onStopped` repeats each tick until then.
    virtual void startMeter(Tick onTick, Stopped onStopped, Tick onTimeLimit) = 0;
    virtual void stopMeter() = 0;
    virtual void resetLevels() = 0;
    virtual void refreshMicrophones() = 0;
};

}  // namespace quillora
