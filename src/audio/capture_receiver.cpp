#include "audio/capture_receiver.h"

#include <cmath>

namespace quillora {

CaptureReceiver::CaptureReceiver(double rate, int channels, bool interleaved)
    : m_recording(std::make_shared<RecordingInbox>(rate, channels)),
      m_analysis(std::make_shared<PCMInbox>(channels)),
      m_channels(channels),
      m_interleaved(interleaved),
      m_rate(rate) {}

void CaptureReceiver::receive(const AudioTimeStamp& stamp, std::uint32_t frames, AudioBufferList buffers) {
    std::optional<std::int64_t> sampleTime;
    if (stamp.flags & AudioTimeStamp::sampleTimeValid) sampleTime = static_cast<std::int64_t>(stamp.sampleTime);

    if (!m_recording->failed() && !record(sampleTime, frames, buffers)) m_recording->markFailed();

    PCMChunkTiming timing{m_rate, std::nullopt, sampleTime};
    if (stamp.flags & AudioTimeStamp::hostTimeValid) timing.hostTime = stamp.hostTime;
    m_analysis->pushAudio(buffers, frames, m_interleaved, timing);
}

bool CaptureReceiver::record(std::optional<std::int64_t> sampleTime, std::uint32_t frames, AudioBufferList buffers) {
    const std::size_t needed = m_interleaved ? 1 : static_cast<std::size_t>(m_channels);
    if (m_channels < 1 || buffers.size() < needed) return false;
    for (const AudioBuffer& buffer : buffers)
        if (buffer.data == nullptr) return false;

    const auto silent = m_recording->silence(sampleTime, frames);
    if (!silent) return false;
    const auto start = m_recording->reserve(*silent, frames);
    if (!start) return true;  // reserve has failed the recording itself

    float* ring = m_recording->ring();
    const std::int64_t capacity = m_recording->capacity();
    const auto channels = static_cast<std::size_t>(m_channels);
    // A running ring index instead of a division per sample.
    auto index = static_cast<std::size_t>(*start % capacity);
    const auto end = static_cast<std::size_t>(capacity);
    for (std::size_t i = 0; i < frames; ++i) {
        for (std::size_t j = 0; j < channels; ++j) {
            ring[index] = m_interleaved ? buffers[0].data[i * channels + j] : buffers[j].data[i];
            if (++index == end) index = 0;
        }
    }
    m_recording->publish(*start + static_cast<std::int64_t>(frames) * m_channels,
                         static_cast<std::int64_t>(frames) + *silent);
    return true;
}

}  // namespace quillora
