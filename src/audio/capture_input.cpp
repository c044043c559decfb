#include "audio/capture_input.h"

#include "audio/host_clock.h"

#include <QString>

#include <algorithm>

namespace quillora {

std::expected<std::unique_ptr<CaptureInput>, QString> CaptureInput::create(double rate, int channels,
                                                                           std::uint32_t capacity,
                                                                           std::unique_ptr<CaptureReceiver> receiver) {
    if (capacity > maximumCapacity) return std::unexpected(QStringLiteral("The slice capacity is too large."));
    if (channels < 1) return std::unexpected(QStringLiteral("The input has no channels."));
    if (!receiver) return std::unexpected(QStringLiteral("The input has no receiver."));
    return std::unique_ptr<CaptureInput>(new CaptureInput(rate, channels, capacity, std::move(receiver)));
}

CaptureInput::CaptureInput(double rate, int channels, std::uint32_t capacity, std::unique_ptr<CaptureReceiver> receiver)
    : m_receiver(std::move(receiver)),
      m_storage(static_cast<std::size_t>(channels) * capacity, 0.0f),
      m_buffers(static_cast<std::size_t>(channels)),
      m_capacity(capacity),
      m_filter(rate, channels),
      m_rate(rate),
      m_ticksPerSecond(HostTimeBase::current().ticksPerSecond()) {
    for (std::size_t i = 0; i < m_buffers.size(); ++i)
        m_buffers[i] = {1, capacity * 4, m_storage.data() + i * capacity};
}

void CaptureInput::deliver(const AudioTimeStamp& stamp, std::uint32_t frames) {
    m_filter.process(m_buffers, frames);
    m_receiver->receive(stamp, frames, m_buffers);
}

void CaptureInput::receive(const PlatformAudioBuffer& buffer, const AudioTimeStamp& time) {
    if (!buffer.isFloat || buffer.interleaved || buffer.channelData.size() != m_buffers.size() ||
        buffer.rate != m_rate) {
        m_receiver->recording().markFailed();
        return;
    }
    for (std::uint32_t offset = 0; offset < buffer.frames && m_capacity > 0; offset += m_capacity) {
        const std::uint32_t chunk = std::min(m_capacity, buffer.frames - offset);
        for (std::size_t c = 0; c < m_buffers.size(); ++c) {
            std::copy_n(buffer.channelData[c] + offset, chunk, m_buffers[c].data);
            m_buffers[c].byteSize = chunk * 4;
        }
        AudioTimeStamp stamp = time;
        stamp.sampleTime = time.sampleTime + offset;
        stamp.hostTime = time.hostTime + static_cast<std::uint64_t>(m_ticksPerSecond * (offset / m_rate));
        deliver(stamp, chunk);
    }
}

}  // namespace quillora
