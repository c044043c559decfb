#include "audio/audio_import.h"

#include "audio/recording_format.h"
#include "foundation/byte_count.h"
#include "foundation/diagnostics.h"

#include <QFile>
#include <QFileInfo>
#include <QPromise>
#include <QThreadPool>

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <span>
#include <vector>

namespace quillora {

QString AudioImportError::errorDescription() const {
    switch (m_kind) {
    case Kind::unreadable: return QStringLiteral("This file couldn’t be read. ") + m_message;
    case Kind::noAudio: return QStringLiteral("This file has no audio track.");
    case Kind::tooShort: return QStringLiteral("This file is too short to transcribe.");
    case Kind::noSpeech: return QStringLiteral("No speech was recognized.");
    case Kind::notEnoughSpace:
        return QStringLiteral("The import needs %1 free, and this computer has %2. Free some space, then try again.")
            .arg(fileByteCount(m_needed), fileByteCount(m_available));
    }
    return {};
}

namespace {

QString ffmpegError(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return QString::fromUtf8(text);
}

// Why FFmpeg could not read the file, as a sentence: for a file it makes no sense of, its own
// words are only "Invalid argument" or "Invalid data found when processing input".
QString readError(int code) {
    switch (code) {
    case AVERROR(EINVAL):
    case AVERROR_INVALIDDATA:
    case AVERROR_EOF:
    case AVERROR_DEMUXER_NOT_FOUND:
    case AVERROR_DECODER_NOT_FOUND:
    case AVERROR_STREAM_NOT_FOUND:
    case AVERROR_PATCHWELCOME: return QStringLiteral("It isn’t an audio or video file, or it is damaged.");
    case AVERROR(ENOMEM): return QStringLiteral("There isn’t enough memory to read it.");
    default: break;
    }
    QString text = ffmpegError(code).trimmed();
    if (text.isEmpty()) return QStringLiteral("Reading failed.");
    text[0] = text[0].toUpper();
    if (!text.endsWith(u'.')) text += u'.';
    return text;
}

// The system's reason for `code`, as a sentence.
QString systemError(int code) {
    QString text = QString::fromLocal8Bit(std::strerror(code));
    if (!text.endsWith(u'.')) text += u'.';
    return text;
}

// FFmpeg's own lines go where the application's go; what they say may name the user's files.
void ffmpegLog(void* context, int level, const char* format, va_list arguments) {
    if (level > AV_LOG_WARNING) return;
    char line[1024];
    if (std::vsnprintf(line, sizeof line, format, arguments) < 0) return;
    const QString text = QString::fromUtf8(line).trimmed();
    if (text.isEmpty()) return;
    const AVClass* kind = context ? *static_cast<const AVClass* const*>(context) : nullptr;
    const char* name = kind ? (kind->item_name ? kind->item_name(context) : kind->class_name) : nullptr;
    const QString component = name ? QString::fromUtf8(name) : QStringLiteral("FFmpeg");
    if (level <= AV_LOG_ERROR)
        qCWarning(Diagnostics::audio()).noquote() << "FFmpeg" << component << "error:" << Diagnostics::redacted(text);
    else
        qCInfo(Diagnostics::audio()).noquote() << "FFmpeg" << component << "warning:" << Diagnostics::redacted(text);
}

void routeFFmpegLog() {
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_callback(&ffmpegLog); });
}

int interrupted(void* stop) { return static_cast<const std::stop_token*>(stop)->stop_requested() ? 1 : 0; }

std::optional<std::int64_t> freeSpace(const QString& folder) {
    struct statvfs info {};
    if (::statvfs(QFile::encodeName(folder).constData(), &info) != 0) return std::nullopt;
    return std::int64_t(info.f_bavail) * std::int64_t(info.f_frsize);
}

// Output frames one conversion step makes at most: a low rate in large blocks would otherwise ask
// for gigabytes at once.
constexpr std::int64_t stepFrames = 1 << 15;
// How often, in written bytes, the free space is looked at again while writing.
constexpr std::int64_t spaceCheckBytes = 1 << 20;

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

// A track's mono samples decoded but not yet mixed, in a ring that grows as needed up to `limit`.
class TrackBuffer {
public:
    explicit TrackBuffer(std::size_t limit) : m_limit(std::max<std::size_t>(limit, 1)) {}

    [[nodiscard]] std::size_t waiting() const { return m_count; }
    [[nodiscard]] std::size_t room() const { return m_limit - m_count; }
    [[nodiscard]] std::size_t bytes() const { return m_data.capacity() * sizeof(float); }

    // At most `room()` samples.
    void push(std::span<const float> samples) {
        grow(m_count + samples.size());
        std::size_t at = (m_head + m_count) % m_data.size();
        while (!samples.empty()) {
            const std::size_t run = std::min(samples.size(), m_data.size() - at);
            std::copy_n(samples.begin(), run, m_data.begin() + static_cast<std::ptrdiff_t>(at));
            samples = samples.subspan(run);
            m_count += run;
            at = 0;
        }
    }
    // Adds the oldest `mix.size()` samples (at most `waiting()`) into `mix` and drops them.
    void takeInto(std::span<float> mix) {
        while (!mix.empty()) {
            const std::size_t run = std::min(mix.size(), m_data.size() - m_head);
            for (std::size_t i = 0; i < run; ++i) mix[i] += m_data[m_head + i];
            mix = mix.subspan(run);
            m_count -= run;
            m_head = (m_head + run) % m_data.size();
        }
    }

private:
    void grow(std::size_t needed) {
        if (needed <= m_data.size()) return;
        std::size_t size = std::max<std::size_t>(m_data.size(), 4096);
        while (size < needed) size *= 2;
        std::vector<float> data(std::min(size, m_limit));
        for (std::size_t i = 0; i < m_count; ++i) data[i] = m_data[(m_head + i) % m_data.size()];
        m_data = std::move(data);
        m_head = 0;
    }

    std::size_t m_limit;
    std::vector<float> m_data;
    std::size_t m_head = 0;
    std::size_t m_count = 0;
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
    TrackBuffer pending{0};
    std::int64_t packets = 0;
    std::int64_t skipped = 0;  // packets the decoder refused
    QString firstRefusal;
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
    if (codec == nullptr)
        return std::unexpected(Failure::unreadable(QStringLiteral("Its audio format isn’t supported.")));
    Track track;
    track.stream = index;
    track.decoder.reset(avcodec_alloc_context3(codec));
    if (!track.decoder) return std::unexpected(Failure::unreadable(readError(AVERROR(ENOMEM))));
    if (int error = avcodec_parameters_to_context(track.decoder.get(), parameters); error < 0)
        return std::unexpected(Failure::unreadable(readError(error)));
    if (int error = avcodec_open2(track.decoder.get(), codec, nullptr); error < 0)
        return std::unexpected(Failure::unreadable(readError(error)));
    if (const int rate = track.decoder->sample_rate;
        rate < AudioImport::lowestSourceRate || rate > AudioImport::highestSourceRate)
        return std::unexpected(
            Failure::unreadable(QStringLiteral("Its sample rate of %1 Hz isn’t supported.").arg(rate)));
    if (int error =
            makeResampler(track, track.decoder->ch_layout, track.decoder->sample_rate, track.decoder->sample_fmt);
        error < 0)
        return std::unexpected(Failure::unreadable(readError(error)));
    return track;
}

// Where the mixed samples go.
class Sink {
public:
    virtual ~Sink() = default;
    [[nodiscard]] virtual std::expected<void, Failure> write(std::span<const float> samples) = 0;
};

// A track this far behind the others has ended (or is silent): it is mixed in as silence
// rather than waited for, which would hold the other tracks whole in memory.
constexpr std::size_t maxLag = 30 * AudioImport::sampleRate;

// How far a track may run ahead of the others: every track's share of the buffer budget, at most
// `maxLag`; none when the share is under the shortest lag a container's interleave needs.
std::optional<std::size_t> lagFor(std::size_t tracks) {
    const std::size_t share = AudioImport::bufferBudget / sizeof(float) / std::max<std::size_t>(tracks, 1);
    if (share < AudioImport::shortestLag * AudioImport::sampleRate) return std::nullopt;
    return std::min(share, maxLag);
}

// The tracks' decoded samples on their way to the sink, summed once every track has reached them.
struct Mixer {
    Mixer(std::vector<Track>& tracks, Sink& sink) : tracks(tracks), sink(sink) {}

    std::vector<Track>& tracks;
    Sink& sink;
    std::vector<float> converted;  // scratch, interleaved, shared by the tracks
    std::vector<float> mono;       // scratch
    std::vector<float> mixed;      // scratch
    std::int64_t total = 0;
    std::size_t peakBytes = 0;
    std::optional<Failure> failure;  // the sink's first

    // Mixes the first `frames` samples of every track by summing them, a track with fewer adding
    // what it has, and writes them.
    void mixOut(std::size_t frames) {
        if (frames == 0 || failure) return;
        mixed.assign(frames, 0.0f);
        for (Track& track : tracks)
            track.pending.takeInto(std::span(mixed).first(std::min(frames, track.pending.waiting())));
        if (auto written = sink.write(mixed); !written) {
            failure = written.error();
            return;
        }
        total += static_cast<std::int64_t>(frames);
    }

    // Mixes what every track has reached.
    void mixReady() {
        std::size_t ready = tracks.front().pending.waiting();
        for (const Track& t : tracks) ready = std::min(ready, t.pending.waiting());
        mixOut(ready);
    }

    // Queues a track's new samples; a track at its limit first has its oldest ones mixed out.
    void add(Track& track, std::span<const float> samples) {
        while (!samples.empty() && !failure) {
            if (track.pending.room() == 0) mixOut(std::min(samples.size(), track.pending.waiting()));
            const std::size_t take = std::min(samples.size(), track.pending.room());
            track.pending.push(samples.first(take));
            samples = samples.subspan(take);
        }
        std::size_t bytes = 0;
        for (const Track& t : tracks) bytes += t.pending.bytes();
        peakBytes = std::max(peakBytes, bytes);
    }
};

// Converts one decoded frame (or, with none, what the converter still holds) to mono.
void convertFrame(Mixer& mixer, Track& track, const AVFrame* frame);

// A stream may change its layout, rate or sample format between frames (joined files): the
// converter is then drained and made anew for the frame, which it would otherwise misread.
bool followFrameForm(Mixer& mixer, Track& track, const AVFrame* frame) {
    const int rate = frame->sample_rate > 0 ? frame->sample_rate : track.sourceRate;
    if (track.resampler && rate == track.sourceRate && frame->format == track.sourceFormat &&
        av_channel_layout_compare(&frame->ch_layout, track.sourceLayout.get()) == 0)
        return true;
    if (rate < AudioImport::lowestSourceRate || rate > AudioImport::highestSourceRate) {
        qCWarning(Diagnostics::audio()) << "Import skipped audio at an unsupported rate:" << rate;
        return false;
    }
    if (track.resampler) convertFrame(mixer, track, nullptr);
    if (int error = makeResampler(track, frame->ch_layout, rate, frame->format); error < 0) {
        qCWarning(Diagnostics::audio()) << "Import skipped audio it couldn’t convert:" << ffmpegError(error);
        return false;
    }
    return true;
}

// Converts `inputs` samples at `planes` (or, with none, what the converter still holds) to mono.
void convertSamples(Mixer& mixer, Track& track, const std::uint8_t* const* planes, int inputs) {
    const int room = swr_get_out_samples(track.resampler.get(), inputs);
    if (room <= 0) return;
    mixer.converted.resize(static_cast<std::size_t>(room) * static_cast<std::size_t>(track.channels));
    auto* out = reinterpret_cast<std::uint8_t*>(mixer.converted.data());
    const int produced =
        swr_convert(track.resampler.get(), &out, room, const_cast<const std::uint8_t**>(planes), inputs);
    if (produced <= 0) return;
    // The length follows what was converted, never what was asked for.
    const auto channels = static_cast<std::size_t>(track.channels);
    mixer.mono.resize(static_cast<std::size_t>(produced));
    for (std::size_t i = 0; i < mixer.mono.size(); ++i) {
        float sum = 0.0f;
        for (std::size_t c = 0; c < channels; ++c) sum += mixer.converted[i * channels + c];
        mixer.mono[i] = sum / static_cast<float>(channels);
    }
    mixer.add(track, mixer.mono);
}

void convertFrame(Mixer& mixer, Track& track, const AVFrame* frame) {
    if (frame && !followFrameForm(mixer, track, frame)) return;
    if (!track.resampler) return;
    if (!frame) return convertSamples(mixer, track, nullptr, 0);
    const auto format = static_cast<AVSampleFormat>(frame->format);
    const int bytes = av_get_bytes_per_sample(format);
    if (bytes <= 0) return;
    const bool planar = av_sample_fmt_is_planar(format) != 0;
    const std::size_t stride = static_cast<std::size_t>(bytes) * static_cast<std::size_t>(planar ? 1 : track.channels);
    std::vector<const std::uint8_t*> planes(planar ? static_cast<std::size_t>(track.channels) : 1);
    const int step =
        static_cast<int>(std::max<std::int64_t>(1, stepFrames * track.sourceRate / AudioImport::sampleRate));
    for (int done = 0; done < frame->nb_samples; done += step) {
        for (std::size_t p = 0; p < planes.size(); ++p)
            planes[p] = frame->extended_data[p] + static_cast<std::size_t>(done) * stride;
        convertSamples(mixer, track, planes.data(), std::min(step, frame->nb_samples - done));
    }
}

void receiveFrames(Mixer& mixer, Track& track, AVFrame* frame) {
    for (;;) {
        const int error = avcodec_receive_frame(track.decoder.get(), frame);
        if (error == AVERROR(EAGAIN) || error == AVERROR_EOF) return;
        if (error < 0) {
            qCWarning(Diagnostics::audio()) << "Import skipped undecodable audio:" << ffmpegError(error);
            return;
        }
        convertFrame(mixer, track, frame);
        av_frame_unref(frame);
    }
}

// Reads every packet of the tracks, decodes and mixes them into `sink`; gives the frames written.
std::expected<std::int64_t, Failure> mixTracks(AVFormatContext* format, std::vector<Track>& tracks, Sink& sink,
                                               const std::stop_token& stop, AudioImport::Usage* usage) {
    Mixer mixer(tracks, sink);
    const auto done = [&](std::expected<std::int64_t, Failure> result) {
        if (usage) usage->peakBufferedBytes = mixer.peakBytes;
        return result;
    };
    std::unique_ptr<AVPacket, PacketCloser> packet(av_packet_alloc());
    std::unique_ptr<AVFrame, FrameCloser> frame(av_frame_alloc());
    if (!packet || !frame) return done(std::unexpected(Failure::unreadable(readError(AVERROR(ENOMEM)))));

    for (;;) {
        if (stop.stop_requested())
            return done(std::unexpected(Failure::unreadable(QStringLiteral("The import was stopped."))));
        const int read = av_read_frame(format, packet.get());
        if (read == AVERROR_EOF) break;
        if (read < 0) return done(std::unexpected(Failure::unreadable(readError(read))));
        const auto track = std::ranges::find(tracks, packet->stream_index, &Track::stream);
        if (track != tracks.end()) {
            ++track->packets;
            // A damaged file can refuse thousands of packets: one line per track says so, not one per packet.
            if (int error = avcodec_send_packet(track->decoder.get(), packet.get()); error < 0) {
                if (track->skipped++ == 0) track->firstRefusal = ffmpegError(error);
            } else
                receiveFrames(mixer, *track, frame.get());
        }
        av_packet_unref(packet.get());
        // Mixed as soon as every track has reached it, so memory stays bounded by the container's interleave.
        mixer.mixReady();
        if (mixer.failure) return done(std::unexpected(*mixer.failure));
    }
    for (const Track& track : tracks)
        if (track.skipped > 0)
            qCWarning(Diagnostics::audio())
                << "Import skipped" << track.skipped << "unreadable audio packets, the first:" << track.firstRefusal;
    if (format->pb && format->pb->error < 0)
        return done(std::unexpected(Failure::unreadable(readError(format->pb->error))));
    // A container that indexes its packets tells when the file ends before its audio does; the
    // demuxer itself reports that as a plain end of file.
    for (const Track& track : tracks) {
        const std::int64_t indexed = format->streams[track.stream]->nb_frames;
        if (indexed > 0 && track.packets < indexed)
            return done(std::unexpected(Failure::unreadable(QStringLiteral("Reading failed."))));
    }

    std::size_t rest = 0;
    for (Track& track : tracks) {
        avcodec_send_packet(track.decoder.get(), nullptr);
        receiveFrames(mixer, track, frame.get());
        convertFrame(mixer, track, nullptr);
        rest = std::max(rest, track.pending.waiting());
    }
    mixer.mixOut(rest);
    if (mixer.failure) return done(std::unexpected(*mixer.failure));
    return done(mixer.total);
}

// What the destination's file system had and what the result will take, looked at before and
// while writing, since a header may claim far less audio than a file holds.
struct Space {
    QString folder;
    std::int64_t needed = 0;
    std::int64_t available = 0;
    std::int64_t written = 0;
    std::int64_t checked = 0;

    [[nodiscard]] Failure full() const {
        return Failure::notEnoughSpace(std::max(needed, written + AudioImport::spaceReserve), available);
    }
    [[nodiscard]] std::expected<void, Failure> wrote(std::int64_t bytes) {
        written += bytes;
        if (written - checked < spaceCheckBytes) return {};
        checked = written;
        if (const auto left = freeSpace(folder); left && *left < AudioImport::spaceReserve)
            return std::unexpected(full());
        return {};
    }
};

// The recording-format destination file, watched for room.
class FileSink final : public Sink {
public:
    FileSink(RecordingFile& file, Space& space) : m_file(file), m_space(space) {}

    std::expected<void, Failure> write(std::span<const float> samples) override {
        const auto frames = static_cast<std::int64_t>(samples.size());
        if (auto written = m_file.write(samples); !written) {
            const int code = errno;
            if (code == ENOSPC || code == EDQUOT) return std::unexpected(m_space.full());
            if (const auto left = freeSpace(m_space.folder); left && *left < frames * 2)
                return std::unexpected(m_space.full());
            return std::unexpected(Failure::unreadable(written.error()));
        }
        return m_space.wrote(frames * 2);
    }

private:
    RecordingFile& m_file;
    Space& m_space;
};

// The samples kept in memory.
class MemorySink final : public Sink {
public:
    std::expected<void, Failure> write(std::span<const float> samples) override {
        this->samples.insert(this->samples.end(), samples.begin(), samples.end());
        return {};
    }
    std::vector<float> samples;
};

// The bytes the result takes by the container's own account of its length, or 0 when it gives none.
std::int64_t expectedBytes(const AVFormatContext* format, const std::vector<Track>& tracks) {
    double seconds = 0;
    if (format->duration != AV_NOPTS_VALUE && format->duration > 0) seconds = double(format->duration) / AV_TIME_BASE;
    for (const Track& track : tracks) {
        const AVStream* stream = format->streams[track.stream];
        if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0)
            seconds = std::max(seconds, double(stream->duration) * av_q2d(stream->time_base));
    }
    // Held to a century, so that a wild claim is refused for its size instead of overflowing.
    seconds = std::clamp(seconds, 0.0, 100.0 * 365 * 24 * 3600);
    return seconds > 0 ? 44 + std::int64_t(std::ceil(seconds * AudioImport::sampleRate)) * 2 : 0;
}

std::expected<double, Failure> writeStep(AVFormatContext* format, std::vector<Track>& tracks,
                                         const QString& destination, const std::stop_token& stop,
                                         AudioImport::Usage* usage) {
    Space space;
    space.folder = QFileInfo(destination).absolutePath();
    space.needed = expectedBytes(format, tracks) + AudioImport::spaceReserve;
    if (const auto available = freeSpace(space.folder)) {
        space.available = *available;
        if (*available < space.needed) return std::unexpected(Failure::notEnoughSpace(space.needed, *available));
    }
    auto created = RecordingFile::create(destination);
    if (!created) return std::unexpected(Failure::unreadable(created.error()));
    FileSink sink(*created, space);
    const auto total = mixTracks(format, tracks, sink, stop, usage);
    if (!total) return std::unexpected(total.error());
    created->close();
    return static_cast<double>(*total) / AudioImport::sampleRate;
}

// The longest audio track's length as the container states it; 0 when it states none.
double statedSeconds(const AVFormatContext& format, const std::vector<Track>& tracks) {
    double longest = 0;
    for (const Track& track : tracks) {
        const AVStream* stream = format.streams[track.stream];
        if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0)
            longest = std::max(longest, double(stream->duration) * av_q2d(stream->time_base));
    }
    if (longest == 0 && format.duration != AV_NOPTS_VALUE && format.duration > 0)
        longest = double(format.duration) / AV_TIME_BASE;
    return std::isfinite(longest) ? longest : 0;
}

// The address FFmpeg opens for a source: a regular local file only, so that no device, pipe or
// network address is read and nothing blocks on opening. The path is taken as its bytes, whatever
// their encoding.
std::expected<QByteArray, Failure> localSource(const QByteArray& source) {
    QByteArray path = source;
    if (!path.startsWith('/')) {
        char here[PATH_MAX];
        if (::getcwd(here, sizeof here) == nullptr) return std::unexpected(Failure::unreadable(systemError(errno)));
        path = QByteArray(here) + '/' + path;
    }
    struct stat info {};
    if (::stat(path.constData(), &info) != 0) return std::unexpected(Failure::unreadable(systemError(errno)));
    if (!S_ISREG(info.st_mode)) return std::unexpected(Failure::unreadable(QStringLiteral("It isn’t a regular file.")));
    return QByteArrayLiteral("file:") + path;
}

// The source opened with a decoder for each of its audio tracks.
struct Opened {
    std::unique_ptr<AVFormatContext, FormatCloser> format;
    std::vector<Track> tracks;
};

std::size_t audioTracks(const AVFormatContext* format) {
    std::size_t count = 0;
    for (unsigned i = 0; i < format->nb_streams; ++i)
        if (format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) ++count;
    return count;
}

Failure tooManyTracks(std::size_t tracks) {
    return Failure::unreadable(QStringLiteral("It has %1 audio tracks, and at most %2 can be mixed into one.")
                                   .arg(tracks)
                                   .arg(AudioImport::mostTracks()));
}

std::expected<Opened, Failure> openSource(const QByteArray& source, const std::stop_token& stop) {
    routeFFmpegLog();
    const auto address = localSource(source);
    if (!address) return std::unexpected(address.error());
    AVFormatContext* opened = avformat_alloc_context();
    if (!opened) return std::unexpected(Failure::unreadable(readError(AVERROR(ENOMEM))));
    opened->interrupt_callback.callback = &interrupted;
    opened->interrupt_callback.opaque = const_cast<std::stop_token*>(&stop);
    AVDictionary* options = nullptr;
    // Nested opens (playlists, references) inherit the list, so none of them reaches past the file system.
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    av_dict_set(&options, "rw_timeout", "10000000", 0);
    const int openError = avformat_open_input(&opened, address->constData(), nullptr, &options);
    av_dict_free(&options);
    if (openError < 0) return std::unexpected(Failure::unreadable(readError(openError)));
    Opened result{std::unique_ptr<AVFormatContext, FormatCloser>(opened), {}};
    AVFormatContext* format = result.format.get();
    // Counted from the header first, so that no decoder is made for a file refused for its tracks.
    if (const std::size_t count = audioTracks(format); !lagFor(count)) return std::unexpected(tooManyTracks(count));
    if (int error = avformat_find_stream_info(format, nullptr); error < 0)
        return std::unexpected(Failure::unreadable(readError(error)));
    const std::size_t count = audioTracks(format);
    const auto lag = lagFor(count);
    if (!lag) return std::unexpected(tooManyTracks(count));

    for (unsigned i = 0; i < format->nb_streams; ++i) {
        if (format->streams[i]->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) {
            format->streams[i]->discard = AVDISCARD_ALL;
            continue;
        }
        auto track = openTrack(format, static_cast<int>(i));
        if (!track) return std::unexpected(track.error());
        track->pending = TrackBuffer(*lag);
        result.tracks.push_back(std::move(*track));
    }
    if (result.tracks.empty()) return std::unexpected(Failure::noAudio());
    return result;
}

AudioImport::Outcome convertChecked(const QByteArray& source, const QString& destination, const std::stop_token& stop,
                                    AudioImport::Usage* usage) {
    auto opened = openSource(source, stop);
    if (!opened) return std::unexpected(opened.error());
    const auto written = writeStep(opened->format.get(), opened->tracks, destination, stop, usage);
    if (!written) {
        QFile::remove(destination);
        return std::unexpected(written.error());
    }
    if (*written < AudioImport::tooShortSeconds) {
        QFile::remove(destination);
        // A long track whose packets the decoder refused holds no sound, which is not a short file.
        const auto& tracks = opened->tracks;
        const bool refused = std::ranges::any_of(tracks, [](const Track& track) { return track.skipped > 0; });
        return std::unexpected(refused && statedSeconds(*opened->format, tracks) >= AudioImport::tooShortSeconds
                                   ? Failure::noSpeech()
                                   : Failure::tooShort());
    }
    return *written;
}

// Whatever a hostile file makes the decoder ask for ends this job, not the process.
template <typename Result, typename Work>
Result guarded(Work work, const QString& destination = {}) {
    try {
        return work();
    } catch (const std::bad_alloc&) {
        if (!destination.isEmpty()) QFile::remove(destination);
        return std::unexpected(Failure::unreadable(QStringLiteral("There isn’t enough memory to read it.")));
    } catch (const std::exception& error) {
        if (!destination.isEmpty()) QFile::remove(destination);
        return std::unexpected(Failure::unreadable(QString::fromLocal8Bit(error.what())));
    }
}

}  // namespace

std::size_t AudioImport::mostTracks() { return bufferBudget / sizeof(float) / (shortestLag * sampleRate); }

std::optional<AudioImportError> AudioImport::unopenable(const QByteArray& source) {
    const auto address = localSource(source);
    if (address) return std::nullopt;
    return address.error();
}

AudioImport::Outcome AudioImport::convertNow(const QByteArray& source, const QString& destination, std::stop_token stop,
                                             Usage* usage) {
    return guarded<Outcome>([&] { return convertChecked(source, destination, stop, usage); }, destination);
}

AudioImport::Outcome AudioImport::convertNow(const QString& source, const QString& destination, std::stop_token stop,
                                             Usage* usage) {
    return convertNow(QFile::encodeName(source), destination, std::move(stop), usage);
}

std::expected<std::vector<float>, AudioImportError> AudioImport::decodeNow(const QByteArray& source,
                                                                           std::stop_token stop) {
    using Decoded = std::expected<std::vector<float>, AudioImportError>;
    return guarded<Decoded>([&]() -> Decoded {
        auto opened = openSource(source, stop);
        if (!opened) return std::unexpected(opened.error());
        MemorySink sink;
        const auto total = mixTracks(opened->format.get(), opened->tracks, sink, stop, nullptr);
        if (!total) return std::unexpected(total.error());
        return std::move(sink.samples);
    });
}

QFuture<AudioImport::Outcome> AudioImport::convert(const QString& source, const QString& destination,
                                                   std::stop_token stop) {
    return convert(QFile::encodeName(source), destination, std::move(stop));
}

QFuture<AudioImport::Outcome> AudioImport::convert(const QByteArray& source, const QString& destination,
                                                   std::stop_token stop) {
    auto promise = std::make_shared<QPromise<Outcome>>();
    auto future = promise->future();
    promise->start();
    QThreadPool::globalInstance()->start([promise, source, destination, stop] {
        promise->addResult(convertNow(source, destination, stop));
        promise->finish();
    });
    return future;
}

}  // namespace quillora
