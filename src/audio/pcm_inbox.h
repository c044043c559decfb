#pragma once

#include "audio/audio_buffers.h"

#include <atomic>
#include <cstdint>
#include <optional>
#include <vector>

namespace quillora {

// When one slice pushed into the analysis inbox was captured.
struct PCMChunkTiming {
    double rate = 0;
    std::optional<std::uint64_t> hostTime;
    std::optional<std::int64_t> sampleTime;
};

// One drain of the analysis inbox: mono samples, whether the stream skipped since the last drain,
// and the host time in seconds at the end of the newest pushed slice.
struct PCMPacket {
    std::vector<float> samples;
    bool discontinuity = false;
    double endTime = 0;
};

// The ring from the input thread to the voice analysis. It never fills gaps and never fails: when
// the reader falls behind, new slices are dropped.
class PCMInbox {
public:
    static constexpr std::int64_t framesPerChannel = 8192;

    explicit PCMInbox(int channels);
    PCMInbox(const PCMInbox&) = delete;
    PCMInbox& operator=(const PCMInbox&) = delete;

    // Producer side, on the input thread. Real-time safe.
    void pushAudio(AudioBufferList buffers, std::uint32_t frames, bool interleaved, const PCMChunkTiming& timing);
    // Consumer side, on the analysis queue.
    [[nodiscard]] PCMPacket drainPacket();
    // The same drain into `packet`, reusing its sample storage.
    void drainPacket(PCMPacket& packet);

    [[nodiscard]] int channels() const { return m_channels; }
    [[nodiscard]] std::int64_t capacity() const { return m_capacity; }

private:
    std::vector<float> m_ring;
    std::int64_t m_capacity;
    int m_channels;
    double m_secondsPerTick;

    alignas(64) std::atomic<std::int64_t> m_written{0};
    std::optional<std::int64_t> m_expectedSample;
    alignas(64) std::atomic<std::int64_t> m_consumed{0};
    alignas(64) std::atomic<double> m_endHostTime{0.0};
    std::atomic<bool> m_gap{false};
};

}  // namespace quillora
