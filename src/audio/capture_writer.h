#pragma once

#include "audio/recent_audio.h"
#include "audio/recording_format.h"
#include "audio/recording_inbox.h"
#include "foundation/concurrency.h"

#include <QFuture>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>

struct soxr;

namespace quillora {

// A capture's time limit; `reached` may be called from any thread.
struct CaptureLimit {
    double seconds = 0;
    std::function<void()> reached;
};

// The outcome of one capture.
struct CaptureResult {
    double duration = 0;
    std::optional<QString> error;
    int gaps = 0;
};

// Drains the recording inbox every 50 ms on a queue of its own, averages the channels to mono,
// resamples to 16 kHz and writes the recording (or hands each converted run to a write closure),
// keeps the last 15 s for live previews, and enforces the capture's limit.
class CaptureWriter {
public:
    using Write = std::function<std::expected<void, QString>(std::span<const float>)>;

    static constexpr auto tickInterval = std::chrono::milliseconds(50);
    static constexpr const char* inboxFailedText =
        "Recording stopped because audio capture could not keep up or was interrupted.";

    struct Options {
        double rate = 0;
        std::optional<QString> path;
        int channels = 1;
        std::shared_ptr<RecordingInbox> inbox;  // a new one for rate and channels when absent
        std::optional<CaptureLimit> limit;
        bool automatic = true;
        Write write;
    };

    [[nodiscard]] static std::expected<std::unique_ptr<CaptureWriter>, QString> create(Options options);
    ~CaptureWriter();
    CaptureWriter(const CaptureWriter&) = delete;
    CaptureWriter& operator=(const CaptureWriter&) = delete;

    // Drains, flushes and closes everything on the queue, after any tick already queued.
    [[nodiscard]] QFuture<CaptureResult> finish();

    // The current failure text; any thread.
    [[nodiscard]] std::optional<QString> error() const;
    [[nodiscard]] RecentAudio& recent() { return m_recent; }
    [[nodiscard]] RecordingInbox& inbox() { return *m_inbox; }
    [[nodiscard]] double rate() const { return m_rate; }
    [[nodiscard]] std::optional<std::int64_t> limitFrames() const { return m_limitFrames; }

    // Samples averaged to mono, in Float32 and channel order; a trailing partial frame is ignored.
    [[nodiscard]] static std::vector<float> downmixed(std::span<const float> samples, int channels);

private:
    CaptureWriter(Options options, soxr* converter, std::optional<RecordingFile> file);

    void drainTick();
    void convert(std::span<const float> samples, bool ending);
    [[nodiscard]] std::expected<void, QString> store(std::span<const float> converted);
    void storeFailure(const QString& text);
    void runTimer(std::stop_token stop);

    RecentAudio m_recent;
    double m_rate;
    int m_channels;
    std::shared_ptr<RecordingInbox> m_inbox;
    mutable std::mutex m_lock;
    std::optional<QString> m_failure;
    std::optional<RecordingFile> m_file;
    Write m_writeOverride;
    soxr* m_converter;
    std::optional<CaptureLimit> m_limit;
    std::optional<std::int64_t> m_limitFrames;
    std::int64_t m_handed = 0;
    bool m_finished = false;
    std::atomic<bool> m_tickQueued{false};

    // Declared last: the timer stops first, then the queue finishes its jobs, while the fields
    // above are still alive.
    SerialExecutor m_queue;
    std::mutex m_timerLock;
    std::condition_variable_any m_timerWake;
    std::jthread m_timer;
};

}  // namespace quillora
