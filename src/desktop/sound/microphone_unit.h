#pragma once

#include "audio/capture_input.h"
#include "audio/pcm_inbox.h"
#include "desktop/sound/core_audio_error.h"
#include "desktop/sound/pulse_context.h"
#include "desktop/sound/recording_error.h"

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

namespace quillora {

// The client format the application receives: Float32, one buffer per channel, at the device's
// own rate and channel count.
struct AudioFormat {
    double sampleRate = 0;
    int channelCount = 0;
    bool operator==(const AudioFormat&) const = default;
};

// Why a microphone could not be opened or started.
using MicrophoneError = std::variant<CoreAudioError, RecordingError>;

// One record stream on one capture source, on the connection the microphone's streams share: that
// connection's loop thread is the real-time input thread, and the read callback feeds the capture
// input path.
// Creation connects the stream corked; `start` uncorks it. The unit does no resampling.
class MicrophoneUnit {
public:
    using ReceiverFactory = std::function<std::unique_ptr<CaptureReceiver>(const AudioFormat&)>;

    static constexpr std::uint32_t minimumCapacity = 4096;
    // The analysis inbox holds this many frames per channel; a longer slice could never fit.
    static constexpr std::uint32_t maximumCapacity = static_cast<std::uint32_t>(PCMInbox::framesPerChannel);
    // How often the server hands the stream a fragment.
    static constexpr std::chrono::milliseconds fragment{10};

    // The most frames one slice may hold, from the device's buffer size in frames when known.
    [[nodiscard]] static std::uint32_t sliceCapacity(std::optional<std::uint64_t> deviceBufferFrames);
    // Fails with `unsupportedFormat` for a rate under 16000 Hz or a channel layout the client
    // format can't take, otherwise with the server's status.
    [[nodiscard]] static std::expected<std::shared_ptr<MicrophoneUnit>, MicrophoneError> create(
        std::uint32_t device, const ReceiverFactory& receiver,
        PulseContext::Duration timeout = std::chrono::seconds(2));

    ~MicrophoneUnit();
    MicrophoneUnit(const MicrophoneUnit&) = delete;
    MicrophoneUnit& operator=(const MicrophoneUnit&) = delete;

    [[nodiscard]] const AudioFormat& format() const { return m_format; }
    [[nodiscard]] std::uint32_t device() const { return m_device; }
    [[nodiscard]] CaptureReceiver& receiver() { return m_context->input->receiver(); }
    [[nodiscard]] std::uint32_t capacity() const { return m_context->input->capacity(); }
    [[nodiscard]] bool disposed() const { return m_disposed.load(); }

    // Lets audio flow; a failure carries the server's status.
    [[nodiscard]] std::expected<void, CoreAudioError> start();
    // Ends the stream and the connection, once; later calls do nothing.
    void dispose();

    // What the read callback holds; the server sees only its address.
    struct Context {
        std::unique_ptr<CaptureInput> input;
        std::uint32_t channels = 0;
        double rate = 0;
        std::int64_t sampleTime = 0;
        // Cuts an interleaved fragment into slices of at most the input's capacity. Real-time safe.
        void deliver(const float* interleaved, std::uint64_t frames, std::uint64_t hostTime);
    };

private:
    MicrophoneUnit() = default;
    static void readable(pa_stream* stream, std::size_t bytes, void* context);

    AudioFormat m_format;
    std::uint32_t m_device = PA_INVALID_INDEX;
    std::shared_ptr<PulseContext> m_server;
    pa_stream* m_stream = nullptr;
    std::unique_ptr<Context> m_context;
    std::atomic<bool> m_disposed{false};
};

}  // namespace quillora
