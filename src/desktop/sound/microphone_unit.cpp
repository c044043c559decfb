#include "desktop/sound/microphone_unit.h"

#include "audio/host_clock.h"
#include "desktop/sound/capture_connection.h"

#include <algorithm>
#include <cmath>

namespace quillora {

std::uint32_t MicrophoneUnit::sliceCapacity(std::optional<std::uint64_t> deviceBufferFrames) {
    if (!deviceBufferFrames || *deviceBufferFrames <= minimumCapacity) return minimumCapacity;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(*deviceBufferFrames, maximumCapacity));
}

std::expected<std::shared_ptr<MicrophoneUnit>, MicrophoneError> MicrophoneUnit::create(std::uint32_t device,
                                                                                       const ReceiverFactory& receiver,
                                                                                       PulseContext::Duration timeout) {
    auto server = CaptureConnection::get(timeout);
    if (!server) return std::unexpected(server.error());
    auto source = (*server)->source(device);
    if (!source) return std::unexpected(source.error());

    const double rate = source->rate;
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, source->rate, static_cast<std::uint8_t>(source->channels)};
    if (!(rate >= 16000) || source->channels < 1 || !pa_sample_spec_valid(&spec) ||
        !pa_channel_map_compatible(&source->channelMap, &spec))
        return std::unexpected(RecordingError::unsupportedFormat(rate));

    std::optional<std::uint64_t> bufferFrames;
    if (source->configuredLatency > 0) bufferFrames = source->configuredLatency * source->rate / 1'000'000;
    const std::uint32_t capacity = sliceCapacity(bufferFrames);

    const AudioFormat format{rate, source->channels};
    auto made = receiver(format);
    if (!made) return std::unexpected(CoreAudioError{PA_ERR_INVALID});
    auto input = CaptureInput::create(rate, source->channels, capacity, std::move(made));
    if (!input) return std::unexpected(CoreAudioError{PA_ERR_INVALID});

    std::shared_ptr<MicrophoneUnit> unit(new MicrophoneUnit());
    unit->m_format = format;
    unit->m_device = device;
    unit->m_server = *server;
    unit->m_context = std::make_unique<Context>();
    unit->m_context->input = std::move(*input);
    unit->m_context->channels = static_cast<std::uint32_t>(source->channels);
    unit->m_context->rate = rate;

    PulseContext& connection = *unit->m_server;
    PulseContext::Lock lock(connection);
    unit->m_stream = pa_stream_new(connection.context(), "Quillora microphone", &spec, &source->channelMap);
    if (!unit->m_stream) return std::unexpected(connection.lastErrorLocked());
    pa_stream_set_read_callback(unit->m_stream, &MicrophoneUnit::readable, unit->m_context.get());
    pa_stream_set_state_callback(
        unit->m_stream,
        [](pa_stream*, void* loop) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0); },
        connection.loop());

    pa_buffer_attr attributes{};
    attributes.maxlength = static_cast<std::uint32_t>(-1);
    attributes.tlength = attributes.prebuf = attributes.minreq = static_cast<std::uint32_t>(-1);
    attributes.fragsize = static_cast<std::uint32_t>(
        pa_usec_to_bytes(static_cast<pa_usec_t>(std::chrono::microseconds(fragment).count()), &spec));
    // Bound to this source: when it goes, the stream ends instead of moving elsewhere unasked.
    const auto flags =
        static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
    const QByteArray name = source->name.toUtf8();
    if (pa_stream_connect_record(unit->m_stream, name.constData(), &attributes, flags) < 0)
        return std::unexpected(connection.lastErrorLocked());
    const bool ready = connection.waitLocked([&] {
        const auto state = pa_stream_get_state(unit->m_stream);
        return state == PA_STREAM_READY || state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED;
    });
    if (!ready || pa_stream_get_state(unit->m_stream) != PA_STREAM_READY) {
        const auto error = connection.lastErrorLocked();
        return std::unexpected(error.status == PA_OK ? CoreAudioError{PA_ERR_TIMEOUT} : error);
    }
    return unit;
}

MicrophoneUnit::~MicrophoneUnit() { dispose(); }

std::expected<void, CoreAudioError> MicrophoneUnit::start() {
    if (m_disposed.load() || !m_stream) return std::unexpected(CoreAudioError{PA_ERR_BADSTATE});
    PulseContext::Lock lock(*m_server);
    if (pa_stream_get_state(m_stream) != PA_STREAM_READY) return std::unexpected(CoreAudioError{PA_ERR_BADSTATE});
    struct Answer {
        pa_threaded_mainloop* loop;
        bool succeeded = false;
    } answer{m_server->loop(), false};
    pa_operation* operation = pa_stream_cork(
        m_stream, 0,
        [](pa_stream*, int success, void* data) {
            auto* result = static_cast<Answer*>(data);
            result->succeeded = success != 0;
            pa_threaded_mainloop_signal(result->loop, 0);
        },
        &answer);
    if (!m_server->completeLocked(operation)) return std::unexpected(CoreAudioError{PA_ERR_TIMEOUT});
    if (!answer.succeeded) return std::unexpected(m_server->lastErrorLocked());
    return {};
}

void MicrophoneUnit::dispose() {
    if (m_disposed.exchange(true)) return;
    if (m_server && m_stream) {
        PulseContext::Lock lock(*m_server);
        pa_stream_set_read_callback(m_stream, nullptr, nullptr);
        pa_stream_set_state_callback(m_stream, nullptr, nullptr);
        pa_stream_disconnect(m_stream);
        pa_stream_unref(m_stream);
        m_stream = nullptr;
    }
    // The connection stays for the next unit; with the callbacks gone under its lock, none reaches
    // this unit's input any more.
    m_server.reset();
}

void MicrophoneUnit::readable(pa_stream* stream, std::size_t, void* context) {
    auto* target = static_cast<Context*>(context);
    const std::size_t frameBytes = sizeof(float) * target->channels;
    while (pa_stream_readable_size(stream) > 0) {
        const void* data = nullptr;
        std::size_t bytes = 0;
        if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) return;
        const std::uint64_t frames = bytes / frameBytes;
        if (data == nullptr) {
            // A hole in the server's buffer: skipping its frames lets the receiver fill them.
            target->sampleTime += static_cast<std::int64_t>(frames);
        } else {
            target->deliver(static_cast<const float*>(data), frames, hostTimeNow());
        }
        pa_stream_drop(stream);
    }
}

void MicrophoneUnit::Context::deliver(const float* interleaved, std::uint64_t frames, std::uint64_t hostTime) {
    const auto buffers = input->buffers();
    const std::uint64_t capacity = input->capacity();
    const double ticksPerSecond = input->ticksPerSecond();
    for (std::uint64_t offset = 0; offset < frames; offset += capacity) {
        const auto chunk = static_cast<std::uint32_t>(std::min(capacity, frames - offset));
        const float* first = interleaved + offset * channels;
        for (std::uint32_t c = 0; c < channels; ++c) {
            float* out = buffers[c].data;
            for (std::uint32_t i = 0; i < chunk; ++i) out[i] = first[std::size_t(i) * channels + c];
            buffers[c].byteSize = chunk * 4;
        }
        // The fragment ends about now; each slice starts as much earlier as the audio after it lasts.
        const auto before = static_cast<std::uint64_t>(ticksPerSecond * (double(frames - offset) / rate));
        AudioTimeStamp stamp;
        stamp.sampleTime = static_cast<double>(sampleTime);
        stamp.hostTime = hostTime > before ? hostTime - before : 0;
        stamp.flags = AudioTimeStamp::sampleTimeValid | AudioTimeStamp::hostTimeValid;
        input->deliver(stamp, chunk);
        sampleTime += chunk;
    }
}

}  // namespace quillora
