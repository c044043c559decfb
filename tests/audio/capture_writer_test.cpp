#include "audio/capture_writer.h"

#include "audio/capture_receiver.h"
#include "audio/imported_audio_reader.h"
#include "audio/recording_format.h"
#include "support/temp_folder.h"
#include "support/wav_probe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <numbers>
#include <thread>

using namespace quillora;
using namespace std::chrono_literals;

namespace {

// Waits for a future with a hard limit, so a lost block fails instead of hanging.
template <typename T>
std::optional<T> await(QFuture<T> future, std::chrono::milliseconds limit = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!future.isFinished()) {
        if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
        std::this_thread::sleep_for(1ms);
    }
    return future.result();
}

// Feeds a receiver stereo (or mono) slices of a sine, as the input thread would, optionally at
// real-time pace.
class SliceFeeder {
public:
    SliceFeeder(CaptureReceiver& receiver, double hz, float amplitude = 0.5f)
        : m_receiver(receiver), m_hz(hz), m_amplitude(amplitude) {}

    void feed(double seconds, bool paced, std::uint32_t slice = 480) {
        const int channels = m_receiver.channels();
        std::vector<std::vector<float>> data(static_cast<std::size_t>(channels), std::vector<float>(slice));
        std::vector<AudioBuffer> buffers;
        for (auto& channel : data) buffers.push_back({1, slice * 4, channel.data()});
        const auto slices = std::int64_t(std::llround(seconds * m_receiver.rate() / slice));
        for (std::int64_t s = 0; s < slices; ++s) {
            for (std::uint32_t i = 0; i < slice; ++i) {
                const float v =
                    m_amplitude *
                    float(std::sin(2 * std::numbers::pi * m_hz * double(m_position + i) / m_receiver.rate()));
                for (auto& channel : data) channel[i] = v;
            }
            m_receiver.receive({double(m_position), 0, AudioTimeStamp::sampleTimeValid}, slice, buffers);
            m_position += slice;
            if (paced)
                std::this_thread::sleep_for(std::chrono::microseconds(std::int64_t(1e6 * slice / m_receiver.rate())));
        }
    }

private:
    CaptureReceiver& m_receiver;
    double m_hz;
    float m_amplitude;
    std::int64_t m_position = 0;
};

CaptureWriter::Options optionsFor(CaptureReceiver& receiver) {
    CaptureWriter::Options options;
    options.rate = receiver.rate();
    options.channels = receiver.channels();
    options.inbox = receiver.recordingInbox();
    return options;
}

}  // namespace

TEST(CaptureWriter, WritesA16kMonoWaveWhoseHeaderDurationAndToneHold) {
    test::TempFolder folder;
    CaptureReceiver receiver(48000, 2, false);
    auto options = optionsFor(receiver);
    options.path = folder.filePath("take.wav");
    auto writer = CaptureWriter::create(options);
    ASSERT_TRUE(writer) << writer.error().toStdString();
    SliceFeeder feeder(receiver, 1000);
    feeder.feed(0.3, true);   // a few timer ticks at real pace
    feeder.feed(0.7, false);  // then the rest, drained by the last ticks and the finish
    const auto result = await((*writer)->finish());
    ASSERT_TRUE(result);
    EXPECT_DOUBLE_EQ(result->duration, 1.0);
    EXPECT_FALSE(result->error);
    EXPECT_EQ(result->gaps, 0);

    const auto probe = test::WavProbe::read(folder.filePath("take.wav"));
    EXPECT_EQ(test::recordingHeaderProblem(probe), "");
    EXPECT_NEAR(double(probe.samples.size()), 16000, 2);  // the converter's tail was flushed
    // 0.5 in, 16-bit out: the tone passes at full strength and nothing else is loud.
    EXPECT_NEAR(probe.amplitudeAt(1000, 1600, 14400), 0.5, 0.01);
    EXPECT_LT(probe.amplitudeAt(3000, 1600, 14400), 0.005);
    EXPECT_EQ((*writer)->recent().snapshot().size(), probe.samples.size());
}

TEST(CaptureWriter, ClipsOutOfRangeSamplesInsteadOfWrappingThem) {
    test::TempFolder folder;
    CaptureReceiver receiver(16000, 1, false);
    auto options = optionsFor(receiver);
    options.path = folder.filePath("loud.wav");
    options.automatic = false;
    auto writer = *CaptureWriter::create(options);
    SliceFeeder(receiver, 200, 1.8f).feed(0.5, false);
    ASSERT_TRUE(await(writer->finish()));
    const auto probe = test::WavProbe::read(folder.filePath("loud.wav"));
    ASSERT_FALSE(probe.samples.empty());
    const auto [low, high] = std::minmax_element(probe.samples.begin() + 800, probe.samples.end() - 800);
    EXPECT_GT(*high, 0.99f);
    EXPECT_LT(*low, -0.99f);
    // A wrapped sample would jump from near +1 to near -1 between neighbours.
    for (std::size_t i = 801; i + 800 < probe.samples.size(); ++i)
        ASSERT_LT(std::abs(probe.samples[i] - probe.samples[i - 1]), 0.5f) << i;
}

TEST(CaptureWriter, RoundsTheLimitToWholeFrames) {
    struct Case {
        double rate, seconds;
        std::int64_t frames;
    };
    for (const auto& c :
         {Case{48000, 600, 28'800'000}, Case{44100, 30, 1'323'000}, Case{44100, 0.25, 11025}, Case{3, 0.5, 2}}) {
        CaptureWriter::Options options;
        options.rate = c.rate;
        options.limit = CaptureLimit{c.seconds, {}};
        options.automatic = false;
        auto writer = CaptureWriter::create(options);
        ASSERT_TRUE(writer);
        EXPECT_EQ((*writer)->limitFrames(), c.frames) << c.rate << " " << c.seconds;
    }
}

TEST(CaptureWriter, ReportsTheLimitExactlyOnceAndKeepsOnlyTheFramesUpToIt) {
    test::TempFolder folder;
    CaptureReceiver receiver(48000, 1, false);
    std::atomic<int> reached{0};
    auto options = optionsFor(receiver);
    options.path = folder.filePath("limited.wav");
    options.limit = CaptureLimit{0.25, [&] { ++reached; }};
    auto writer = *CaptureWriter::create(options);
    SliceFeeder(receiver, 440).feed(0.6, true);  // ticks before, across and after the limit
    const auto result = await(writer->finish());
    ASSERT_TRUE(result);
    EXPECT_EQ(reached.load(), 1);
    EXPECT_DOUBLE_EQ(result->duration, 0.25);
    EXPECT_GT(receiver.recording().frames(), 12000);
    EXPECT_NEAR(double(test::WavProbe::read(folder.filePath("limited.wav")).samples.size()), 4000, 2);
}

TEST(CaptureWriter, AveragesChannelsBeforeConverting) {
    const std::vector<float> frames{1.0f, 0.0f, 1.0f, 0.0f, 0.25f, 0.75f, 9.0f};  // trailing partial frame
    EXPECT_EQ(CaptureWriter::downmixed(frames, 2), (std::vector<float>{0.5f, 0.5f, 0.5f}));

    CaptureReceiver receiver(48000, 2, false);
    std::vector<float> written;
    auto options = optionsFor(receiver);
    options.automatic = false;
    options.write = [&](std::span<const float> run) -> std::expected<void, QString> {
        written.insert(written.end(), run.begin(), run.end());
        return {};
    };
    auto writer = *CaptureWriter::create(options);
    std::vector<float> left(4800, 1.0f), right(4800, 0.0f);
    std::vector<AudioBuffer> buffers{{1, 4800 * 4, left.data()}, {1, 4800 * 4, right.data()}};
    receiver.receive({0, 0, 0}, 4800, buffers);
    ASSERT_TRUE(await(writer->finish()));
    ASSERT_NEAR(double(written.size()), 1600, 2);
    EXPECT_NEAR(written[800], 0.5f, 1e-3f);
}

TEST(CaptureWriter, WithoutFileOrClosureStillFillsRecentAudioAndReports) {
    CaptureReceiver receiver(44100, 1, false);
    auto options = optionsFor(receiver);
    options.automatic = false;
    auto writer = *CaptureWriter::create(options);
    SliceFeeder feeder(receiver, 300);
    feeder.feed(0.5, false, 441);
    // A skipped stretch of 0.1 s in the device's timeline becomes one filled gap.
    std::vector<float> slice(441, 0.1f);
    AudioBuffer buffer{1, 441 * 4, slice.data()};
    receiver.receive({44100 * 0.6, 0, AudioTimeStamp::sampleTimeValid}, 441, std::span(&buffer, 1));
    const auto result = await(writer->finish());
    ASSERT_TRUE(result);
    EXPECT_EQ(result->gaps, 1);
    EXPECT_NEAR(result->duration, 0.61, 1e-9);
    EXPECT_NEAR(double(writer->recent().snapshot().size()), 0.61 * 16000, 2);
}

TEST(CaptureWriter, AFailedInboxOutranksOtherErrorsAndKeepsWhatCameBefore) {
    test::TempFolder folder;
    CaptureReceiver receiver(16000, 1, false);
    auto options = optionsFor(receiver);
    options.path = folder.filePath("broken.wav");
    options.write = [](std::span<const float>) -> std::expected<void, QString> {
        return std::unexpected(QStringLiteral("disk full"));
    };
    options.automatic = false;
    auto writer = *CaptureWriter::create(options);
    SliceFeeder(receiver, 300).feed(0.3, false);
    EXPECT_EQ(writer->error(), std::nullopt);
    std::vector<float> slice(160, 0.1f);
    AudioBuffer buffer{1, 640, slice.data()};
    receiver.receive({100, 0, AudioTimeStamp::sampleTimeValid}, 160, std::span(&buffer, 1));  // overlaps
    EXPECT_EQ(writer->error(), QString::fromUtf8(CaptureWriter::inboxFailedText));
    const auto result = await(writer->finish());
    ASSERT_TRUE(result);
    EXPECT_EQ(result->error, QString::fromUtf8(CaptureWriter::inboxFailedText));
    EXPECT_DOUBLE_EQ(result->duration, 0.3);
}

TEST(CaptureWriter, KeepsTheLatestWriteFailureWithoutStoppingTheCapture) {
    CaptureReceiver receiver(16000, 1, false);
    int calls = 0;
    auto options = optionsFor(receiver);
    options.automatic = false;
    options.write = [&](std::span<const float>) -> std::expected<void, QString> {
        return std::unexpected(QStringLiteral("failure %1").arg(++calls));
    };
    auto writer = *CaptureWriter::create(options);
    SliceFeeder(receiver, 300).feed(1.0, false, 160);
    const auto result = await(writer->finish());
    ASSERT_TRUE(result);
    ASSERT_GE(calls, 1);
    EXPECT_EQ(result->error, QStringLiteral("failure %1").arg(calls));
    EXPECT_DOUBLE_EQ(result->duration, 1.0);
}

TEST(CaptureWriter, WithoutTimerALongCaptureOverflowsTheInbox) {
    CaptureReceiver receiver(16000, 1, false);
    auto options = optionsFor(receiver);
    options.automatic = false;
    auto writer = *CaptureWriter::create(options);
    SliceFeeder(receiver, 300).feed(2.5, false, 160);
    EXPECT_TRUE(receiver.recording().failed());
    const auto result = await(writer->finish());
    ASSERT_TRUE(result);
    EXPECT_EQ(result->error, QString::fromUtf8(CaptureWriter::inboxFailedText));
    EXPECT_DOUBLE_EQ(result->duration, 2.0);
}

TEST(CaptureWriter, CreationFailsWhenTheFileCannotBeMade) {
    test::TempFolder folder;
    CaptureWriter::Options options;
    options.rate = 48000;
    options.path = folder.filePath("missing/folder/take.wav");
    const auto writer = CaptureWriter::create(options);
    ASSERT_FALSE(writer);
    EXPECT_FALSE(writer.error().isEmpty());
}

// What speech recognition hears while recording must be what it later reads from the file.
TEST(CaptureWriter, RecentAudioAsStoredIsExactlyWhatTheFileGivesBack) {
    test::TempFolder folder;
    CaptureReceiver receiver(16000, 1, false);
    auto options = optionsFor(receiver);
    options.path = folder.filePath("heard.wav");
    options.automatic = false;
    auto writer = *CaptureWriter::create(options);
    // Loud enough to clip, and quiet steps that round both ways.
    SliceFeeder(receiver, 230, 1.3f).feed(0.3, false);
    SliceFeeder(receiver, 170, 0.0007f).feed(0.3, false);
    ASSERT_TRUE(await(writer->finish()));
    const auto heard = writer->recent().since(0);
    ASSERT_TRUE(heard.complete);
    const auto file = ImportedAudioReader().read(folder.filePath("heard.wav").toStdString(), 16000);
    ASSERT_TRUE(file.has_value()) << file.error();
    const std::vector<float> stored = RecordingFormat::stored(heard.samples);
    ASSERT_EQ(stored.size(), file->size());
    for (std::size_t i = 0; i < stored.size(); ++i) ASSERT_EQ(stored[i], (*file)[i]) << "sample " << i;
}

TEST(RecentAudio, SinceGivesTheSamplesAfterACountAndSaysWhenSomeAreGone) {
    RecentAudio recent;
    std::vector<float> samples(RecentAudio::capacity + 10'000);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = float(i);
    recent.append(std::span(samples).first(1000));
    const auto early = recent.since(400);
    EXPECT_TRUE(early.complete);
    EXPECT_EQ(early.total, 1000u);
    EXPECT_EQ(early.samples, std::vector<float>(samples.begin() + 400, samples.begin() + 1000));
    EXPECT_TRUE(recent.since(1000).samples.empty());

    recent.append(std::span(samples).subspan(1000));
    const auto late = recent.since(20'000);
    EXPECT_TRUE(late.complete);
    EXPECT_EQ(late.total, samples.size());
    EXPECT_EQ(late.samples, std::vector<float>(samples.begin() + 20'000, samples.end()));
    // The first 10,000 have left the ring.
    const auto lost = recent.since(0);
    EXPECT_FALSE(lost.complete);
    EXPECT_EQ(lost.samples.size(), RecentAudio::capacity);
    EXPECT_EQ(lost.samples.front(), 10'000.0f);
}

// The writer appends on its queue while the main thread copies for previews and hearing: every copy,
// taken at any moment and across the ring's wrap, holds consecutive samples that end at the newest.
TEST(RecentAudio, CopiesTakenWhileTheWriterAppendsHoldConsecutiveSamplesEndingAtTheNewest) {
    RecentAudio recent;
    // Counters stay exact in floats below 2^24; runs of 799-801 samples, as the resampler hands
    // them over, and now and then one longer than the whole ring.
    constexpr std::uint64_t total = 8 * RecentAudio::capacity;
    std::atomic<bool> done{false};
    std::thread writer([&] {
        std::vector<float> run;
        std::uint64_t next = 0;
        for (int i = 0; next < total; ++i) {
            const std::uint64_t length =
                std::min<std::uint64_t>(total - next, i % 97 == 96 ? RecentAudio::capacity + 123 : 799 + i % 3);
            run.resize(std::size_t(length));
            for (auto& sample : run) sample = float(next++);
            recent.append(run);
        }
        done = true;
    });
    const auto consecutive = [](const std::vector<float>& samples, std::uint64_t end) {
        for (std::size_t i = 0; i < samples.size(); ++i)
            if (samples[i] != float(end - samples.size() + i)) return false;
        return true;
    };
    int copies = 0;
    std::uint64_t from = 0;
    while (!done || copies < 200) {
        const auto held = recent.snapshot();
        ASSERT_LE(held.size(), RecentAudio::capacity);
        if (!held.empty()) {
            ASSERT_TRUE(consecutive(held, std::uint64_t(held.back()) + 1)) << "copy " << copies;
        }
        const auto fresh = recent.since(from);
        ASSERT_LE(fresh.samples.size(), RecentAudio::capacity);
        ASSERT_TRUE(consecutive(fresh.samples, fresh.total)) << "copy " << copies;
        if (fresh.complete) {
            ASSERT_EQ(fresh.samples.size(), fresh.total - from) << "copy " << copies;
        }
        from = fresh.total - std::min<std::uint64_t>(fresh.total, 1000);
        ++copies;
    }
    writer.join();
    const auto last = recent.snapshot();
    ASSERT_EQ(last.size(), RecentAudio::capacity);
    EXPECT_EQ(last.back(), float(total - 1));
}
