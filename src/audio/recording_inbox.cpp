#include "audio/recording_inbox.h"

#include <algorithm>

namespace quillora {

RecordingInbox::RecordingInbox(double rate, int channels)
    : RecordingInbox(static_cast<std::int64_t>(channels) * static_cast<std::int64_t>(2.0 * rate), channels,
                     static_cast<std::int64_t>(rate)) {}

RecordingInbox::RecordingInbox(std::int64_t capacity, int channels, std::int64_t fillLimit)
    : m_ring(static_cast<std::size_t>(std::max<std::int64_t>(capacity, 0)), 0.0f),
      m_capacity(std::max<std::int64_t>(capacity, 0)),
      m_channels(channels),
      m_fillLimit(fillLimit) {}

std::optional<std::int64_t> RecordingInbox::silence(std::optional<std::int64_t> before, std::int64_t frames) {
    if (!before) return 0;
    const std::int64_t gap = m_expected ? *before - *m_expected : 0;
    if (gap < 0) return std::nullopt;
    if (m_filled + gap > m_fillLimit) return std::nullopt;
    m_expected = *before + frames;
    return gap;
}

std::optional<std::int64_t> RecordingInbox::reserve(std::int64_t silent, std::int64_t frames) {
    const std::int64_t written = m_written.load(std::memory_order_relaxed);
    const std::int64_t pending = written - m_consumed.load(std::memory_order_acquire);
    if (pending + silent * m_channels + frames * m_channels > m_capacity) {
        markFailed();
        return std::nullopt;
    }
    const std::int64_t zeros = silent * m_channels;
    auto index = static_cast<std::size_t>(m_capacity > 0 ? written % m_capacity : 0);
    for (std::int64_t i = 0; i < zeros; ++i) {
        m_ring[index] = 0.0f;
        if (++index == m_ring.size()) index = 0;
    }
    if (silent > 0) {
        m_filled += silent;
        m_gaps.fetch_add(1, std::memory_order_relaxed);
    }
    return written + zeros;
}

void RecordingInbox::publish(std::int64_t written, std::int64_t addedFrames) {
    m_written.store(written, std::memory_order_release);
    m_frames.fetch_add(addedFrames, std::memory_order_relaxed);
}

std::vector<float> RecordingInbox::drain() {
    const std::int64_t start = m_consumed.load(std::memory_order_relaxed);
    const std::int64_t end = m_written.load(std::memory_order_acquire);
    std::vector<float> samples(static_cast<std::size_t>(end - start));
    if (!samples.empty()) {
        // Two runs at most: up to the ring's end, then from its start.
        const std::int64_t first = start % m_capacity;
        const std::int64_t head = std::min(end - start, m_capacity - first);
        std::copy_n(m_ring.begin() + first, head, samples.begin());
        std::copy_n(m_ring.begin(), (end - start) - head, samples.begin() + head);
    }
    m_consumed.store(end, std::memory_order_release);
    return samples;
}

}  // namespace quillora
