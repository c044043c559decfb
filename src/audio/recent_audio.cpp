#include "audio/recent_audio.h"

#include <algorithm>

namespace quillora {

RecentAudio::RecentAudio() : m_ring(capacity, 0.0f) {}

void RecentAudio::append(std::span<const float> samples) {
    std::lock_guard guard(m_lock);
    m_total += samples.size();
    // Only the newest `capacity` samples can survive; copy those in at most two runs.
    if (samples.size() > capacity) {
        m_head = (m_head + samples.size() - capacity) % capacity;
        samples = samples.last(capacity);
    }
    const std::size_t head = std::min(samples.size(), capacity - m_head);
    std::copy_n(samples.begin(), head, m_ring.begin() + static_cast<std::ptrdiff_t>(m_head));
    std::copy(samples.begin() + static_cast<std::ptrdiff_t>(head), samples.end(), m_ring.begin());
    m_head = (m_head + samples.size()) % capacity;
    m_count = std::min(capacity, m_count + samples.size());
}

std::vector<float> RecentAudio::snapshot() const {
    std::lock_guard guard(m_lock);
    std::vector<float> out(m_count);
    const std::size_t start = (m_head + capacity - m_count) % capacity;
    const std::size_t head = std::min(m_count, capacity - start);
    std::copy_n(m_ring.begin() + static_cast<std::ptrdiff_t>(start), head, out.begin());
    std::copy_n(m_ring.begin(), m_count - head, out.begin() + static_cast<std::ptrdiff_t>(head));
    return out;
}

RecentAudio::Since RecentAudio::since(std::uint64_t from) const {
    std::lock_guard guard(m_lock);
    Since result;
    result.total = m_total;
    const std::uint64_t oldest = m_total - m_count;
    result.complete = from >= oldest;
    const std::uint64_t first = std::clamp(from, oldest, m_total);
    const auto count = std::size_t(m_total - first);
    result.samples.resize(count);
    const std::size_t start = (m_head + capacity - count) % capacity;
    const std::size_t head = std::min(count, capacity - start);
    std::copy_n(m_ring.begin() + static_cast<std::ptrdiff_t>(start), head, result.samples.begin());
    std::copy_n(m_ring.begin(), count - head, result.samples.begin() + static_cast<std::ptrdiff_t>(head));
    return result;
}

}  // namespace quillora
