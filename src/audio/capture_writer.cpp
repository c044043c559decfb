#include "audio/capture_writer.h"

#include <soxr.h>

#include <cmath>

namespace quillora {

std::expected<std::unique_ptr<CaptureWriter>, QString> CaptureWriter::create(Options options) {
    if (!(options.rate > 0) || options.channels < 1)
        return std::unexpected(QStringLiteral("The audio format isn’t supported."));
    soxr_error_t error = nullptr;
    soxr_t converter = soxr_create(options.rate, RecordingFormat::sampleRate, 1, &error, nullptr, nullptr, nullptr);
    if (converter == nullptr || error != nullptr) {
        if (converter) soxr_delete(converter);
        return std::unexpected(QString::fromUtf8(soxr_strerror(error)));
    }
    std::optional<RecordingFile> file;
    if (options.path) {
        auto created = RecordingFile::create(*options.path);
        if (!created) {
            soxr_delete(converter);
            return std::unexpected(created.error());
        }
        file = std::move(*created);
    }
    return std::unique_ptr<CaptureWriter>(new CaptureWriter(std::move(options), converter, std::move(file)));
}

CaptureWriter::CaptureWriter(Options options, soxr* converter, std::optional<RecordingFile> file)
    : m_rate(options.rate),
      m_channels(options.channels),
      m_inbox(options.inbox ? std::move(options.inbox)
                            : std::make_shared<RecordingInbox>(options.rate, options.channels)),
      m_file(std::move(file)),
      m_writeOverride(std::move(options.write)),
      m_converter(converter),
      m_limit(std::move(options.limit)),
      m_queue("capture-writer") {
    if (m_limit) m_limitFrames = std::llround(m_rate * m_limit->seconds);
    if (options.automatic) m_timer = std::jthread([this](std::stop_token stop) { runTimer(std::move(stop)); });
}

CaptureWriter::~CaptureWriter() {
    if (m_timer.joinable()) {
        m_timer.request_stop();
        m_timer.join();
    }
    m_queue.sync([] {});  // let queued ticks finish before the converter goes
    soxr_delete(m_converter);
}

void CaptureWriter::runTimer(std::stop_token stop) {
    auto next = std::chrono::steady_clock::now();
    std::unique_lock guard(m_timerLock);
    while (!stop.stop_requested()) {
        // Ticks never pile up behind a stalled queue: at most one waits.
        if (!m_tickQueued.exchange(true))
            m_queue.post([this] {
                m_tickQueued = false;
                drainTick();
            });
        next += tickInterval;
        m_timerWake.wait_until(guard, stop, next, [] { return false; });
    }
}

std::vector<float> CaptureWriter::downmixed(std::span<const float> samples, int channels) {
    const std::size_t frames = channels > 0 ? samples.size() / static_cast<std::size_t>(channels) : 0;
    std::vector<float> mono(frames);
    const float divisor = static_cast<float>(channels);
    for (std::size_t i = 0; i < frames; ++i) {
        float sum = 0.0f;
        for (int j = 0; j < channels; ++j)
            sum += samples[i * static_cast<std::size_t>(channels) + static_cast<std::size_t>(j)];
        mono[i] = sum / divisor;
    }
    return mono;
}

void CaptureWriter::drainTick() {
    if (m_finished) return;
    std::vector<float> samples = m_inbox->drain();
    const auto frames = static_cast<std::int64_t>(samples.size()) / m_channels;
    if (frames < 1) return;
    const std::int64_t previous = m_handed;
    m_handed = previous + frames;
    if (m_limitFrames) {
        if (previous >= *m_limitFrames) return;
        if (m_handed > *m_limitFrames)
            samples.resize(samples.size() - static_cast<std::size_t>((m_handed - *m_limitFrames) * m_channels));
    }
    convert(samples, false);
    // Only the first tick that reaches the limit gets here with previous below it.
    if (m_limitFrames && m_handed >= *m_limitFrames && m_limit->reached) m_limit->reached();
}

void CaptureWriter::convert(std::span<const float> samples, bool ending) {
    const std::vector<float> mono = downmixed(samples, m_channels);
    const std::size_t capacity = std::max<std::size_t>(
        4096, static_cast<std::size_t>(static_cast<double>(mono.size()) * RecordingFormat::sampleRate / m_rate) + 1024);
    std::vector<float> out(capacity);
    std::size_t offered = 0;
    // Feed the block; the converter keeps its state between blocks, and only the end flushes it.
    for (;;) {
        std::size_t used = 0;
        std::size_t produced = 0;
        const bool feeding = offered < mono.size();
        const soxr_error_t error = feeding ? soxr_process(m_converter, mono.data() + offered, mono.size() - offered,
                                                          &used, out.data(), capacity, &produced)
                                   : ending
                                       ? soxr_process(m_converter, nullptr, 0, nullptr, out.data(), capacity, &produced)
                                       : nullptr;
        if (error != nullptr) {
            storeFailure(QString::fromUtf8(soxr_strerror(error)));
            return;
        }
        offered += used;
        if (produced > 0) {
            if (auto stored = store(std::span(out.data(), produced)); !stored) storeFailure(stored.error());
        }
        if (feeding) continue;
        if (!ending || produced == 0) return;
    }
}

std::expected<void, QString> CaptureWriter::store(std::span<const float> converted) {
    std::expected<void, QString> result;
    if (m_writeOverride) {
        result = m_writeOverride(converted);
    } else if (m_file) {
        result = m_file->write(converted);
    }
    m_recent.append(converted);
    return result;
}

void CaptureWriter::storeFailure(const QString& text) {
    std::lock_guard guard(m_lock);
    m_failure = text;
}

std::optional<QString> CaptureWriter::error() const {
    if (m_inbox->failed()) return QString::fromUtf8(inboxFailedText);
    std::lock_guard guard(m_lock);
    return m_failure;
}

QFuture<CaptureResult> CaptureWriter::finish() {
    if (m_timer.joinable()) {
        m_timer.request_stop();
        m_timer.join();
    }
    return m_queue.submit([this] {
        drainTick();
        m_finished = true;
        convert({}, true);
        if (m_file) m_file->close();
        m_file.reset();
        CaptureResult result;
        std::int64_t frames = m_inbox->frames();
        if (m_limitFrames && *m_limitFrames < frames) frames = *m_limitFrames;
        result.duration = static_cast<double>(frames) / m_rate;
        result.error = error();
        result.gaps = m_inbox->gaps();
        return result;
    });
}

}  // namespace quillora
