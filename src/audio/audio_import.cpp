#include "audio/audio_import.h"

#include "audio/recording_format.h"
#include "foundation/diagnostics.h"

#include <QFile>
#include <QPromise>
#include <QThreadPool>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <memory>
#include <vector>

namespace quillora {

QString AudioImportError::description() const {
    switch (m_kind) {
    case Kind::unreadable:
        return QStringLiteral("This file couldn’t be read. ") + m_message;
    case Kind::noAudio:
        return QStringLiteral("This file has no audio track.");
    case Kind::tooShort:
        return QStringLiteral("This file is too short to transcribe.");
    }
    return {};
}

namespace {

QString ffmpegError(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return QString::fromUtf8(text);
}

struct FormatCloser {
    void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
struct CodecCloser {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct ResamplerCloser {
    void operator()(SwrContext* context) const { swr_free(&context); }
};
struct PacketCloser {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct FrameCloser {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};

struct LayoutCloser {
    void operator()(AVChannelLayout* layout) const {
        av_channel_layout_uninit(layout);
        delete layout;
    }
};

// One audio track: its decoder, its converter to 16 kHz float with the source's channels (and the
// source form it was made for), and the mono samples decoded but not yet mixed.
struct Track {
    int stream = -1;
    std::unique_ptr<AVCodecContext, CodecCloser> decoder;
    std::unique_ptr<SwrContext, ResamplerCloser> resampler;
    std::unique_ptr<AVChannelLayout, LayoutCloser> sourceLayout{new AVChannelLayout{}};
    int sourceRate = 0;
    int sourceFormat = AV_SAMPLE_FMT_NONE;
    int channels = 1;
    std::vector<float> converted;  // scratch, interleaved
    std::vector<float> pending;    // mono; the samples before `mixed` are already written
    std::size_t mixed = 0;
    std::int64_t packets = 0;
    std::int64_t skipped = 0;   // packets the decoder refused
    QString firstRefusal;

    [[nodiscard]] std::size_t waiting() const { return pending.size() - mixed; }
};

using Failure = AudioImportError;

// The channel layout a decoder or frame states, or the default one for its channel count.
void layoutOf(const AVChannelLayout& stated, AVChannelLayout& layout) {
    if (stated.order == AV_CHANNEL_ORDER_UNSPEC || stated.nb_channels < 1)
        av_channel_layout_default(&layout, std::max(stated.nb_channels, 1));
    else
        av_channel_layout_copy(&layout, &stated);
}

// Makes the track's converter for audio of this form.
int makeResampler(Track& track, const AVChannelLayout& stated, int rate, int format) {
    AVChannelLayout source{};
    layoutOf(stated, source);
    SwrContext* resampler = nullptr;
    // Same channels out as in: the channels are averaged afterwards, as a live capture's are.
    int error = swr_alloc_set_opts2(&resampler, &source, AV_SAMPLE_FMT_FLT, AudioImport::sampleRate, &source,
                                    static_cast<AVSampleFormat>(format), rate, 0, nullptr);
    track.resampler.reset(resampler);
    if (error >= 0) error = swr_init(resampler);
    if (error < 0) {
        track.resampler.reset();
        av_channel_layout_uninit(&source);
        return error;
    }
    track.channels = source.nb_channels;
    av_channel_layout_uninit(track.sourceLayout.get());
    av_channel_layout_copy(track.sourceLayout.get(), &stated);
    av_channel_layout_uninit(&source);
    track.sourceRate = rate;
    track.sourceFormat = format;
    return 0;
}

std::expected<Track, Failure> openTrack(AVFormatContext* format, int index) {
    const AVCodecParameters* parameters = format->streams[index]->codecpar;
    const AVCodec* codec = avcodec_find_decoder(parameters->codec_id);
    if (codec == nullptr) return std::unexpected(Failure::unreadable(QStringLiteral("Its audio format isn’t supported.")));
    Track track;
    track.stream = index;
    track.decoder.reset(avcodec_alloc_context3(codec));
    if (!track.decoder) return std::unexpected(Failure::unreadable(ffmpegError(AVERROR(ENOMEM))));
    if (int error = avcodec_parameters_to_context(track.decoder.get(), parameters); error < 0)
        return std::unexpected(Failure::unreadable(ffmpegError(error)));
    if (int error = avcodec_open2(track.decoder.get(), codec, nullptr); error < 0)
        return std::unexpected(Failure::unreadable(ffmpegError(error)));
    if (int error = makeResampler(track, track.decoder->ch_layout, track.decoder->sample_rate,
                                  track.decoder->sample_fmt);
        error < 0)
        return std::unexpected(Failure::unreadable(ffmpegError(error)));
    return track;
}

// Converts one decoded frame (or, with none, what the converter still holds) to mono.
void convertFrame(Track& track, const AVFrame* frame);

// A stream may change its layout, rate or sample format between frames (joined files): the
// converter is then drained and made anew for the frame, which it would otherwise misread.
bool followFrameForm(Track& track, const AVFrame* frame) {
    const int rate = frame->sample_rate > 0 ? frame->sample_rate : track.sourceRate;
    if (track.resampler && rate == track.sourceRate && frame->format == track.sourceFormat &&
        av_channel_layout_compare(&frame->ch_layout, track.sourceLayout.get()) == 0)
        return true;
    if (track.resampler) convertFrame(track, nullptr);
    if (int error = makeResampler(track, frame->ch_layout, rate, frame->format); error < 0) {
        qCWarning(Diagnostics::audio()) << "Import skipped audio it couldn’t convert:" << ffmpegError(error);
        return false;
    }
    return true;
}

void convertFrame(Track& track, const AVFrame* frame) {
    if (frame && !followFrameForm(track, frame)) return;
    if (!track.resampler) return;
    const int inputs = frame ? frame->nb_samples : 0;
    const int room = swr_get_out_samples(track.resampler.get(), inputs);
    if (room <= 0) return;
    track.converted.resize(static_cast<std::size_t>(room) * static_cast<std::size_t>(track.channels));
    auto* out = reinterpret_cast<std::uint8_t*>(track.converted.data());
    const int produced = swr_convert(track.resampler.get(), &out, room,
                                     frame ? const_cast<const std::uint8_t**>(frame->extended_data) : nullptr, inputs);
    if (produced <= 0) return;
    // The length follows what was converted, never what was asked for.
    const auto channels = static_cast<std::size_t>(track.channels);
    for (std::size_t i = 0; i < static_cast<std::size_t>(produced); ++i) {
        float sum = 0.0f;
        for (std::size_t c = 0; c < channels; ++c) sum += track.converted[i * channels + c];
        track.pending.push_back(sum / static_cast<float>(channels));
    }
}

void receiveFrames(Track& track, AVFrame* frame) {
    for (;;) {
        const int error = avcodec_receive_frame(track.decoder.get(), frame);
        if (error == AVERROR(EAGAIN) || error == AVERROR_EOF) return;
        if (error < 0) {
            qCWarning(Diagnostics::audio()) << "Import skipped undecodable audio:" << ffmpegError(error);
            return;
        }
        convertFrame(track, frame);
        av_frame_unref(frame);
    }
}

// A track this far behind the others has ended (or is silent): it is mixed in as silence
// rather than waited for, which would hold the other tracks whole in memory.
constexpr std::size_t maxLag = 30 * AudioImport::sampleRate;

// Mixes the first `frames` pending samples of every track by summing them, and writes them.
std::expected<std::int64_t, Failure> mixOut(std::vector<Track>& tracks, std::size_t frames, RecordingFile& file) {
    if (frames == 0) return 0;
    std::vector<float> mixed(frames, 0.0f);
    for (Track& track : tracks) {
        const std::size_t take = std::min(frames, track.waiting());
        for (std::size_t i = 0; i < take; ++i) mixed[i] += track.pending[track.mixed + i];
        track.mixed += take;
        // Written samples are dropped in bulk, so each sample is moved at most once or twice.
        if (track.mixed * 2 >= track.pending.size()) {
            track.pending.erase(track.pending.begin(), track.pending.begin() + static_cast<std::ptrdiff_t>(track.mixed));
            track.mixed = 0;
        }
    }
    if (auto written = file.write(mixed); !written) return std::unexpected(Failure::unreadable(written.error()));
    return static_cast<std::int64_t>(frames);
}

std::expected<double, Failure> writeStep(AVFormatContext* format, std::vector<Track>& tracks, const QString& destination) {
    auto created = RecordingFile::create(destination);
    if (!created) return std::unexpected(Failure::unreadable(created.error()));
    RecordingFile& file = *created;

    std::unique_ptr<AVPacket, PacketCloser> packet(av_packet_alloc());
    std::unique_ptr<AVFrame, FrameCloser> frame(av_frame_alloc());
    if (!packet || !frame) return std::unexpected(Failure::unreadable(ffmpegError(AVERROR(ENOMEM))));

    std::int64_t total = 0;
    for (;;) {
        const int read = av_read_frame(format, packet.get());
        if (read == AVERROR_EOF) break;
        if (read < 0) return std::unexpected(Failure::unreadable(ffmpegError(read)));
        const auto track = std::ranges::find(tracks, packet->stream_index, &Track::stream);
        if (track != tracks.end()) {
            ++track->packets;
            // A damaged file can refuse thousands of packets: one line per track says so, not one per packet.
            if (int error = avcodec_send_packet(track->decoder.get(), packet.get()); error < 0) {
                if (track->skipped++ == 0) track->firstRefusal = ffmpegError(error);
            } else
                receiveFrames(*track, frame.get());
        }
        av_packet_unref(packet.get());
        // Mix what every track has reached, so memory stays bounded by the container's interleave.
        std::size_t ready = tracks.front().waiting();
        std::size_t furthest = 0;
        for (const Track& t : tracks) {
            ready = std::min(ready, t.waiting());
            furthest = std::max(furthest, t.waiting());
        }
        if (furthest > maxLag) ready = std::max(ready, furthest - maxLag);
        auto mixed = mixOut(tracks, ready, file);
        if (!mixed) return std::unexpected(mixed.error());
        total += *mixed;
    }
    for (const Track& track : tracks)
        if (track.skipped > 0)
            qCWarning(Diagnostics::audio()) << "Import skipped" << track.skipped << "unreadable audio packets, the first:"
                                            << track.firstRefusal;
    if (format->pb && format->pb->error < 0) return std::unexpected(Failure::unreadable(ffmpegError(format->pb->error)));
    // A container that indexes its packets tells when the file ends before its audio does; the
    // demuxer itself reports that as a plain end of file.
    for (const Track& track : tracks) {
        const std::int64_t indexed = format->streams[track.stream]->nb_frames;
        if (indexed > 0 && track.packets < indexed)
            return std::unexpected(Failure::unreadable(QStringLiteral("Reading failed.")));
    }

    std::size_t rest = 0;
    for (Track& track : tracks) {
        avcodec_send_packet(track.decoder.get(), nullptr);
        receiveFrames(track, frame.get());
        convertFrame(track, nullptr);
        rest = std::max(rest, track.waiting());
    }
    auto mixed = mixOut(tracks, rest, file);
    if (!mixed) return std::unexpected(mixed.error());
    total += *mixed;
    file.close();
    return static_cast<double>(total) / AudioImport::sampleRate;
}

}  // namespace

AudioImport::Outcome AudioImport::convertNow(const QString& source, const QString& destination) {
    AVFormatContext* opened = nullptr;
    if (int error = avformat_open_input(&opened, QFile::encodeName(source).constData(), nullptr, nullptr); error < 0)
        return std::unexpected(Failure::unreadable(ffmpegError(error)));
    std::unique_ptr<AVFormatContext, FormatCloser> format(opened);
    if (int error = avformat_find_stream_info(format.get(), nullptr); error < 0)
        return std::unexpected(Failure::unreadable(ffmpegError(error)));

    std::vector<Track> tracks;
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        if (format->streams[i]->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) {
            format->streams[i]->discard = AVDISCARD_ALL;
            continue;
        }
        auto track = openTrack(format.get(), static_cast<int>(i));
        if (!track) return std::unexpected(track.error());
        tracks.push_back(std::move(*track));
    }
    if (tracks.empty()) return std::unexpected(Failure::noAudio());

    const auto written = writeStep(format.get(), tracks, destination);
    if (!written) {
        QFile::remove(destination);
        return std::unexpected(written.error());
    }
    if (*written < tooShortSeconds) {
        QFile::remove(destination);
        return std::unexpected(Failure::tooShort());
    }
    return *written;
}

QFuture<AudioImport::Outcome> AudioImport::convert(const QString& source, const QString& destination) {
    auto promise = std::make_shared<QPromise<Outcome>>();
    auto future = promise->future();
    promise->start();
    QThreadPool::globalInstance()->start([promise, source, destination] {
        promise->addResult(convertNow(source, destination));
        promise->finish();
    });
    return future;
}

}  // namespace quillora
