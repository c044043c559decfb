#include "audio/pcm_inbox.h"

#include "audio/host_clock.h"

#include <algorithm>

namespace quillora {

PCMInbox::PCMInbox(int channels)
    : m_ring(static_cast<std::size_t>(std::max(channels, 0)) * framesPerChannel, 0.0f),
      m_capacity(static_cast<std::int64_t>(std::max(channels, 0)) * framesPerChannel),
      m_channels(channels),
      m_secondsPerTick(HostTimeBase::current().secondsPerTick()) {}

void PCMInbox::pushAudio(AudioBufferList buffers, std::uint32_t frames, bool interleaved,
                         const PCMChunkTiming& timing) {
    // The timeline moves on even for a slice dropped below, so the drop alone raises no gap.
    if (timing.sampleTime) {
        if (m_expectedSample && *m_expectedSample != *timing.sampleTime) m_gap.store(true, std::memory_order_relaxed);
        m_expectedSample = *timing.sampleTime + frames;
    }
    if (m_channels < 1) return;
    const std::size_t needed = interleaved ? 1 : static_cast<std::size_t>(m_channels);
    if (buffers.size() < needed) return;
    for (const AudioBuffer& buffer : buffers)
        if (buffer.data == nullptr) return;

    const std::int64_t written = m_written.load(std::memory_order_relaxed);
    const std::int64_t pending = written - m_consumed.load(std::memory_order_acquire);
    const std::int64_t samples = static_cast<std::int64_t>(frames) * m_channels;
    if (pending + samples > m_capacity) return;

    const auto channels = static_cast<std::size_t>(m_channels);
    auto index = static_cast<std::size_t>(written % m_capacity);
    const auto end = static_cast<std::size_t>(m_capacity);
    for (std::size_t i = 0; i < frames; ++i) {
        for (std::size_t j = 0; j < channels; ++j) {
            m_ring[index] = interleaved ? buffers[0].data[i * channels + j] : buffers[j].data[i];
            if (++index == end) index = 0;
        }
    }
    const double host = static_cast<double>(timing.hostTime ? *timing.hostTime : hostTimeNow());
    m_endHostTime.store(m_secondsPerTick * host + static_cast<double>(frames) / timing.rate, std::memory_order_relaxed);
    m_written.store(written + samples, std::memory_order_release);
}

PCMPacket PCMInbox::drainPacket() {
    PCMPacket packet;
    drainPacket(packet);
    return packet;
}

void PCMInbox::drainPacket(PCMPacket& packet) {
    const std::int64_t start = m_consumed.load(std::memory_order_relaxed);
    const std::int64_t end = m_written.load(std::memory_order_acquire);
    packet.discontinuity = m_gap.exchange(false, std::memory_order_relaxed);
    packet.endTime = m_endHostTime.load(std::memory_order_relaxed);
    const std::int64_t frames = m_channels > 0 ? (end - start) / m_channels : 0;
    packet.samples.clear();
    if (frames > 0) {
        packet.samples.resize(static_cast<std::size_t>(frames));
        const float divisor = static_cast<float>(m_channels);
        auto index = static_cast<std::size_t>(start % m_capacity);
        const auto end = static_cast<std::size_t>(m_capacity);
        for (std::int64_t i = 0; i < frames; ++i) {
            float sum = 0.0f;
            for (int j = 0; j < m_channels; ++j) {
                sum += m_ring[index];
                if (++index == end) index = 0;
            }
            packet.samples[static_cast<std::size_t>(i)] = sum / divisor;
        }
    }
    m_consumed.store(end, std::memory_order_release);
}

}  // namespace quillora
