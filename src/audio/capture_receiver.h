#pragma once

#include "audio/audio_buffers.h"
#include "audio/pcm_inbox.h"
#include "audio/recording_inbox.h"

#include <cstdint>
#include <memory>

namespace quillora {

// Takes each filtered slice on the input thread, fills any timing gap before it with silence and
// copies it into the recording inbox and the analysis inbox. A failed recording stops growing
// while the analysis goes on.
class CaptureReceiver {
public:
    CaptureReceiver(double rate, int channels, bool interleaved);
    CaptureReceiver(const CaptureReceiver&) = delete;
    CaptureReceiver& operator=(const CaptureReceiver&) = delete;

    // One slice at a time, on the input thread. Real-time safe.
    void receive(const AudioTimeStamp& stamp, std::uint32_t frames, AudioBufferList buffers);

    // Shared, because the writer drains the recording after the unit that fed it is gone.
    [[nodiscard]] RecordingInbox& recording() { return *m_recording; }
    [[nodiscard]] const std::shared_ptr<RecordingInbox>& recordingInbox() const { return m_recording; }
    [[nodiscard]] PCMInbox& analysis() { return *m_analysis; }
    [[nodiscard]] const std::shared_ptr<PCMInbox>& analysisInbox() const { return m_analysis; }
    [[nodiscard]] int channels() const { return m_channels; }
    [[nodiscard]] bool interleaved() const { return m_interleaved; }
    [[nodiscard]] double rate() const { return m_rate; }

private:
    [[nodiscard]] bool record(std::optional<std::int64_t> sampleTime, std::uint32_t frames, AudioBufferList buffers);

    std::shared_ptr<RecordingInbox> m_recording;
    std::shared_ptr<PCMInbox> m_analysis;
    int m_channels;
    bool m_interleaved;
    double m_rate;
};

}  // namespace quillora
