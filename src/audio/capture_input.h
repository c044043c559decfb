#pragma once

#include "audio/audio_buffers.h"
#include "audio/capture_receiver.h"
#include "audio/rumble_filter.h"

#include <QString>

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <vector>

namespace quillora {

// Float32 audio that arrives as whole buffers with a time instead of through the unit's
// callback: one pointer per channel unless the format is interleaved.
struct PlatformAudioBuffer {
    bool isFloat = true;
    bool interleaved = false;
    double rate = 0;
    std::uint32_t frames = 0;
    std::span<const float* const> channelData;
};

// The code that runs on the input thread for each rendered slice: it high-passes the slice in
// place and hands it to the receiver. One per opened unit; it owns the slice buffers.
class CaptureInput {
public:
    static constexpr std::uint32_t maximumCapacity = (1u << 30) - 1;  // byte sizes fit in 32 bits

    // Fails when `capacity` exceeds `maximumCapacity` or `channels` is not positive.
    [[nodiscard]] static std::expected<std::unique_ptr<CaptureInput>, QString> create(
        double rate, int channels, std::uint32_t capacity, std::unique_ptr<CaptureReceiver> receiver);

    CaptureInput(const CaptureInput&) = delete;
    CaptureInput& operator=(const CaptureInput&) = delete;

    // The unit's callback sets each byte size to frames × 4 and renders into these.
    [[nodiscard]] std::span<AudioBuffer> buffers() { return m_buffers; }
    [[nodiscard]] std::uint32_t capacity() const { return m_capacity; }

    // Filters `buffers` for `frames` and passes them on. Real-time safe.
    void deliver(const AudioTimeStamp& stamp, std::uint32_t frames);
    // Cuts a platform buffer into slices that fit `buffers`. Real-time safe.
    void receive(const PlatformAudioBuffer& buffer, const AudioTimeStamp& time);

    [[nodiscard]] CaptureReceiver& receiver() { return *m_receiver; }
    [[nodiscard]] double rate() const { return m_rate; }
    [[nodiscard]] double ticksPerSecond() const { return m_ticksPerSecond; }

private:
    CaptureInput(double rate, int channels, std::uint32_t capacity, std::unique_ptr<CaptureReceiver> receiver);

    std::unique_ptr<CaptureReceiver> m_receiver;
    std::vector<float> m_storage;
    std::vector<AudioBuffer> m_buffers;
    std::uint32_t m_capacity;
    RumbleFilter m_filter;
    double m_rate;
    double m_ticksPerSecond;
};

}  // namespace quillora
