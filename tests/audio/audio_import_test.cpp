#include "audio/audio_import.h"

#include "foundation/diagnostics.h"
#include "support/log_capture.h"
#include "support/media_tools.h"
#include "support/mutations.h"
#include "support/temp_folder.h"
#include "support/wav_probe.h"
#include "wav_bytes.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <tuple>

using namespace quillora;
using namespace std::chrono_literals;

namespace {

// The media files every import test reads, made once with espeak-ng, sox and ffmpeg.
class AudioImportTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_folder = new test::TempFolder;
        s_ready = makeFiles();
    }
    static void TearDownTestSuite() {
        delete s_folder;
        s_folder = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(s_ready) << "could not make the media files"; }

    static QString path(const QString& name) { return s_folder->filePath(name); }

    static bool run(const QString& program, const QStringList& arguments) { return test::runTool(program, arguments); }
    static bool ffmpeg(const QStringList& arguments) { return test::ffmpeg(arguments); }

    static bool makeFiles() {
        const QString speech = path("speech.wav");
        bool ok = run("espeak-ng", {"-w", speech, "Hello from the import test, one two three four five."});
        // espeak-ng speaks at 22.05 kHz mono.
        ok = ok && run("sox", {speech, "-r", "48000", "-c", "2", path("speech-48k-stereo.wav")});
        ok = ok && ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10", "-i", speech, "-c:v", "mpeg4", "-c:a",
                           "aac", "-shortest", path("movie.mp4")});
        ok = ok && ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=1", "-c:v", "mpeg4",
                           path("silent-movie.mp4")});
        ok = ok && ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=1", "-f", "lavfi", "-i",
                           "sine=frequency=1000:duration=1", "-map", "0", "-map", "1", "-c:a", "aac",
                           path("two-tracks.mp4")});
        ok = ok &&
             run("sox", {"-n", "-r", "16000", "-c", "1", "-b", "16", path("short.wav"), "synth", "0.2", "sine", "440"});
        ok = ok && run("sox", {"-n", "-r", "16000", "-c", "1", "-b", "16", path("quarter.wav"), "synth", "0.25", "sine",
                               "440"});
        ok = ok && ffmpeg({"-i", speech, "-c:a", "aac", "-movflags", "+faststart", path("speech.m4a")});
        // Two MP2 files joined end to end change the stream's form midway.
        for (const auto& [name, rate, channels] :
             {std::tuple{"48k-stereo.mp2", "48000", "2"}, std::tuple{"48k-mono.mp2", "48000", "1"},
              std::tuple{"24k-mono.mp2", "24000", "1"}})
            ok = ok && ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=1:sample_rate=" + QString(rate), "-ac",
                               channels, "-c:a", "mp2", path(name)});
        ok = ok && join({"48k-stereo.mp2", "48k-mono.mp2"}, "stereo-then-mono.mp2");
        ok = ok && join({"48k-mono.mp2", "24k-mono.mp2"}, "48k-then-24k.mp2");
        // A 20-minute track beside a 1-second one.
        ok = ok && ffmpeg({"-f", "lavfi", "-i", "anullsrc=r=16000:cl=mono", "-f", "lavfi", "-i",
                           "sine=frequency=440:duration=1:sample_rate=16000", "-t", "1200", "-map", "0", "-map", "1",
                           "-c:a", "flac", path("long-and-short.mka")});
        QFile text(path("notes.wav"));
        ok = ok && text.open(QIODevice::WriteOnly) && text.write("These are notes, not sound.\n") > 0;
        text.close();
        QFile whole(path("speech.m4a"));
        QFile cut(path("truncated.m4a"));
        ok = ok && whole.open(QIODevice::ReadOnly) && cut.open(QIODevice::WriteOnly);
        ok = ok && cut.write(whole.read(whole.size() * 2 / 3)) > 0;
        // A 20 s movie whose every audio packet was overwritten with zeros.
        ok = ok && ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=5:duration=20", "-f", "lavfi", "-i",
                           "sine=frequency=440:duration=20", "-c:v", "mpeg4", "-c:a", "aac", "-shortest",
                           path("zeroed-audio.mp4")});
        ok = ok && zeroAudioPackets(path("zeroed-audio.mp4"));
        return ok;
    }

    static bool zeroAudioPackets(const QString& file) {
        const QString packets = test::toolOutput("ffprobe", {"-v", "error", "-select_streams", "a", "-show_entries",
                                                             "packet=size,pos", "-of", "csv=p=0", file});
        QFile movie(file);
        if (packets.isEmpty() || !movie.open(QIODevice::ReadWrite)) return false;
        for (const QString& line : packets.split(u'\n', Qt::SkipEmptyParts)) {
            const QStringList fields = line.split(u',', Qt::SkipEmptyParts);
            if (fields.size() < 2 || !movie.seek(fields[1].toLongLong())) return false;
            if (movie.write(QByteArray(fields[0].toInt(), '\0')) != fields[0].toInt()) return false;
        }
        return true;
    }

    static bool join(const QStringList& parts, const QString& name) {
        QFile out(path(name));
        if (!out.open(QIODevice::WriteOnly)) return false;
        for (const QString& part : parts) {
            QFile in(path(part));
            if (!in.open(QIODevice::ReadOnly) || out.write(in.readAll()) <= 0) return false;
        }
        return true;
    }

    static AudioImport::Outcome convert(const QString& source, const QString& destination) {
        auto future = AudioImport::convert(source, destination);
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (!future.isFinished() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
        if (!future.isFinished()) return std::unexpected(AudioImportError::unreadable("timed out"));
        return future.result();
    }

    static test::TempFolder* s_folder;
    static bool s_ready;
};

test::TempFolder* AudioImportTest::s_folder = nullptr;
bool AudioImportTest::s_ready = false;

}  // namespace

TEST_F(AudioImportTest, TurnsSpeechInAnyLayoutIntoTheRecordingFormat) {
    const auto source = test::WavProbe::read(path("speech.wav"));
    ASSERT_GT(source.rms(), 0.01);
    for (const QString name : {"speech.wav", "speech-48k-stereo.wav", "movie.mp4", "speech.m4a"}) {
        SCOPED_TRACE(name.toStdString());
        test::TempFolder out;
        const auto destination = out.filePath("imported.wav");
        const auto seconds = convert(path(name), destination);
        ASSERT_TRUE(seconds) << seconds.error().errorDescription().toStdString();
        const auto probe = test::WavProbe::read(destination);
        EXPECT_EQ(test::recordingHeaderProblem(probe), "");
        EXPECT_NEAR(*seconds, probe.seconds(), 1e-9);
        // AAC adds priming and padding; the PCM files keep their length.
        EXPECT_NEAR(*seconds, source.seconds(), name.endsWith(".wav") ? 0.001 : 0.15);
        // The speech survived: the same loudness, and silence stays silence.
        EXPECT_NEAR(probe.rms() / source.rms(), 1.0, 0.15);
    }
}

TEST_F(AudioImportTest, MixesEveryAudioTrackIntoOneChannel) {
    test::TempFolder out;
    const auto destination = out.filePath("mixed.wav");
    const auto seconds = convert(path("two-tracks.mp4"), destination);
    ASSERT_TRUE(seconds) << seconds.error().errorDescription().toStdString();
    const auto probe = test::WavProbe::read(destination);
    EXPECT_EQ(probe.channels, 1);
    // ffmpeg's sine source has amplitude 1/8; both tones are there at full strength.
    EXPECT_NEAR(probe.amplitudeAt(440, 3200, 12800), 0.125, 0.01);
    EXPECT_NEAR(probe.amplitudeAt(1000, 3200, 12800), 0.125, 0.01);
    EXPECT_LT(probe.amplitudeAt(700, 3200, 12800), 0.005);
}

TEST_F(AudioImportTest, AcceptsExactlyAQuarterSecondAndRefusesLess) {
    test::TempFolder out;
    const auto quarter = convert(path("quarter.wav"), out.filePath("quarter.wav"));
    ASSERT_TRUE(quarter) << quarter.error().errorDescription().toStdString();
    EXPECT_DOUBLE_EQ(*quarter, 0.25);
    EXPECT_EQ(test::WavProbe::read(out.filePath("quarter.wav")).samples.size(), 4000u);

    const auto shortOne = convert(path("short.wav"), out.filePath("short.wav"));
    ASSERT_FALSE(shortOne);
    EXPECT_EQ(shortOne.error().errorDescription(), "This file is too short to transcribe.");
    EXPECT_FALSE(QFileInfo::exists(out.filePath("short.wav")));
}

// FFmpeg's own words for a file it makes nothing of ("Invalid argument") tell the user nothing.
TEST_F(AudioImportTest, FailsWithTheUsersSentenceAndLeavesNoFile) {
    const QString damaged =
        QStringLiteral("This file couldn’t be read. It isn’t an audio or video file, or it is damaged.");
    test::writeFile(path("empty.mp3").toStdString(), "");
    std::string noise(5000, '\0');
    for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = char((i * 2654435761u) >> 13);
    test::writeFile(path("noise.mp3").toStdString(), noise);
    struct Case {
        const char* source;
        AudioImportError::Kind kind;
        QString description;
    };
    const Case cases[] = {
        {"silent-movie.mp4", AudioImportError::Kind::noAudio, "This file has no audio track."},
        {"notes.wav", AudioImportError::Kind::unreadable, damaged},
        {"empty.mp3", AudioImportError::Kind::unreadable, damaged},
        {"noise.mp3", AudioImportError::Kind::unreadable, damaged},
        {"truncated.m4a", AudioImportError::Kind::unreadable,
         QStringLiteral("This file couldn’t be read. Reading failed.")},
        {"does-not-exist.wav", AudioImportError::Kind::unreadable,
         QStringLiteral("This file couldn’t be read. No such file or directory.")},
        // Long enough, but nothing in it decodes to sound: not "too short".
        {"zeroed-audio.mp4", AudioImportError::Kind::noSpeech, "No speech was recognized."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        test::TempFolder out;
        const auto destination = out.filePath("result.wav");
        const auto result = convert(path(c.source), destination);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind(), c.kind);
        EXPECT_EQ(result.error().errorDescription().toStdString(), c.description.toStdString());
        EXPECT_FALSE(QFileInfo::exists(destination));
    }
}

TEST_F(AudioImportTest, FollowsAStreamWhoseLayoutOrRateChangesMidway) {
    for (const QString name : {"stereo-then-mono.mp2", "48k-then-24k.mp2"}) {
        SCOPED_TRACE(name.toStdString());
        test::TempFolder out;
        const auto destination = out.filePath("joined.wav");
        const auto seconds = convert(path(name), destination);
        ASSERT_TRUE(seconds) << seconds.error().errorDescription().toStdString();
        EXPECT_NEAR(*seconds, 2.0, 0.1);
        // Both halves keep their pitch: the second is not read at another rate.
        const auto probe = test::WavProbe::read(destination);
        EXPECT_GT(probe.amplitudeAt(440, 3200, 8000), 0.05);
        EXPECT_GT(probe.amplitudeAt(440, 20800, 28800), 0.05);
        EXPECT_LT(probe.amplitudeAt(880, 20800, 28800), 0.01);
    }
}

namespace {

// The peak resident size since the last reset, in bytes; the reset makes it the current size.
std::int64_t peakResident(bool reset) {
    if (reset) {
        QFile clear(QStringLiteral("/proc/self/clear_refs"));
        if (clear.open(QIODevice::WriteOnly)) clear.write("5");
    }
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').front().toLongLong() * 1024;
    return -1;
}

}  // namespace

TEST_F(AudioImportTest, ATrackThatEndsEarlyIsMixedAsSilenceWithoutHoldingTheOthersInMemory) {
    test::TempFolder out;
    const auto destination = out.filePath("mixed.wav");
    const std::int64_t before = peakResident(true);
    const auto seconds = AudioImport::convertNow(path("long-and-short.mka"), destination);
    const std::int64_t peak = peakResident(false);
    ASSERT_TRUE(seconds) << seconds.error().errorDescription().toStdString();
    EXPECT_NEAR(*seconds, 1200.0, 0.5);
    const auto probe = test::WavProbe::read(destination);
    EXPECT_GT(probe.amplitudeAt(440, 3200, 8000), 0.1);
#if !defined(__SANITIZE_ADDRESS__)
    // Twenty minutes held whole would be 77 MB; the sanitizer's quarantine would hide the difference.
    ASSERT_GT(before, 0);
    EXPECT_LT(peak - before, 40 << 20);
#else
    (void)before;
    (void)peak;
#endif
}

// A track that ends early makes every other one wait for it, so each track's share of one buffer
// budget bounds that wait; a file with more tracks than the budget can give a short lag each is
// refused before any of them is decoded.
TEST_F(AudioImportTest, ManyTracksShareOneBufferBudgetAndTooManyAreRefused) {
    test::TempFolder out;
    const QString tone = out.filePath("tone.flac");
    const QString blip = out.filePath("blip.flac");
    ASSERT_TRUE(
        ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=35:sample_rate=16000", "-c:a", "flac", tone}));
    ASSERT_TRUE(
        ffmpeg({"-f", "lavfi", "-i", "sine=frequency=1000:duration=1:sample_rate=16000", "-c:a", "flac", blip}));
    const auto tracks = [&](const QString& name, const QString& source, std::size_t count, bool withBlip) {
        QStringList arguments{"-i", source};
        if (withBlip)
            arguments << "-i" << blip << "-map"
                      << "1";
        for (std::size_t i = 0; i < count; ++i)
            arguments << "-map"
                      << "0";
        arguments << "-c"
                  << "copy" << out.filePath(name);
        return ffmpeg(arguments) ? out.filePath(name) : QString();
    };

    // Fifty tracks each held 30 s behind the short one: 96 MB before the budget.
    const QString many = tracks("many.mka", tone, 50, true);
    ASSERT_FALSE(many.isEmpty());
    AudioImport::Usage usage;
    const auto seconds = AudioImport::convertNow(many, out.filePath("many.wav"), {}, &usage);
    ASSERT_TRUE(seconds) << seconds.error().errorDescription().toStdString();
    EXPECT_NEAR(*seconds, 35.0, 0.1);
    EXPECT_GT(usage.peakBufferedBytes, 0u);
    EXPECT_LE(usage.peakBufferedBytes, AudioImport::bufferBudget);
    const auto probe = test::WavProbe::read(out.filePath("many.wav"));
    EXPECT_GT(probe.amplitudeAt(1000, 3200, 8000), 0.005);
    EXPECT_GT(probe.amplitudeAt(440, 16000 * 20, 16000 * 21), 0.1);

    ASSERT_GT(AudioImport::mostTracks(), 50u);
    ASSERT_TRUE(run(
        "sox", {"-n", "-r", "8000", "-c", "1", "-b", "16", out.filePath("short.wav"), "synth", "0.3", "sine", "440"}));
    for (const std::size_t count : {AudioImport::mostTracks(), AudioImport::mostTracks() + 1}) {
        SCOPED_TRACE(count);
        const QString file =
            tracks(QStringLiteral("tracks-%1.mka").arg(count), out.filePath("short.wav"), count, false);
        ASSERT_FALSE(file.isEmpty());
        const QString destination = out.filePath("tracks.wav");
        const auto result = AudioImport::convertNow(file, destination);
        if (count == AudioImport::mostTracks()) {
            EXPECT_TRUE(result) << result.error().errorDescription().toStdString();
            QFile::remove(destination);
            continue;
        }
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().errorDescription(),
                  QStringLiteral("This file couldn’t be read. It has %1 audio tracks, and at most %2 can be mixed "
                                 "into one.")
                      .arg(count)
                      .arg(AudioImport::mostTracks()));
        EXPECT_FALSE(QFileInfo::exists(destination));
    }
}

// Imported files come from anywhere: damaged containers and streams import or fail, never crash or
// hang, and a failure leaves no destination file behind.
TEST_F(AudioImportTest, DamagedMediaImportsOrFails) {
    for (const char* name : {"speech.m4a", "movie.mp4", "speech.wav", "stereo-then-mono.mp2"}) {
        SCOPED_TRACE(name);
        const std::string fixture = test::readFile(path(name).toStdString());
        ASSERT_FALSE(fixture.empty());
        const QString source = path(QStringLiteral("damaged-") + name);
        const QString destination = path(QStringLiteral("damaged.wav"));
        const test::Mutate mutate = [](test::Mutator& m, const std::string& bytes) {
            // Mostly the first 4 KiB, where the container's headers and the first frames are.
            const std::size_t head = std::min<std::size_t>(4096, bytes.size());
            return m.below(3) == 0 ? m.bytes(bytes) : m.bytes(bytes.substr(0, head)) + bytes.substr(head);
        };
        test::forEachMutation(
            fixture, mutate,
            [&](const std::string& bytes) {
                test::writeFile(source.toStdString(), bytes);
                QFile::remove(destination);
                const auto outcome = AudioImport::convertNow(source, destination);
                if (!outcome) {
                    EXPECT_FALSE(QFileInfo::exists(destination));
                }
            },
            test::mutationCount(60));
    }
}

// A header's rate is the source's claim: below 1 kHz (a 150 KB file at 1 Hz is a day of audio)
// or above 768 kHz it is refused as unreadable; the bounds themselves are read.
TEST_F(AudioImportTest, RefusesSampleRatesOutsideTheReadableRange) {
    struct Case {
        int rate;
        int channels;
        std::int64_t frames;
        bool read;
    };
    const Case cases[] = {
        {1, 8, 1000, false},  {999, 1, 1000, false},     {768001, 1, 230400, false},
        {1000, 8, 500, true}, {768000, 2, 230400, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        test::TempFolder out;
        const QString source = out.filePath("claimed.wav");
        QFile file(source);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(test::wavBytes(c.rate, c.channels, c.frames));
        file.close();
        const QString destination = out.filePath("imported.wav");
        const auto result = convert(source, destination);
        if (c.read) {
            ASSERT_TRUE(result) << result.error().errorDescription().toStdString();
            EXPECT_NEAR(*result, double(c.frames) / c.rate, 0.01);
            EXPECT_NEAR(test::WavProbe::read(destination).seconds(), *result, 1e-9);
        } else {
            ASSERT_FALSE(result);
            EXPECT_EQ(
                result.error().errorDescription(),
                QStringLiteral("This file couldn’t be read. Its sample rate of %1 Hz isn’t supported.").arg(c.rate));
            EXPECT_FALSE(QFileInfo::exists(destination));
        }
    }
}

// Only a regular file is read, by path alone: a pipe would block the reader for good, and FFmpeg's
// own protocols (concat:, subfile:, pipe:) would read other files or the network.
TEST_F(AudioImportTest, ReadsOnlyRegularLocalFiles) {
    test::TempFolder out;
    const QString fifo = out.filePath("pipe.wav");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString speech = path("speech.wav");
    const QString sources[] = {fifo, out.path(), "concat:" + speech + "|" + speech,
                               "subfile,,start,0,end,0,,:" + speech, "pipe:0"};
    for (const QString& source : sources) {
        SCOPED_TRACE(source.toStdString());
        const QString destination = out.filePath("imported.wav");
        const auto result = convert(source, destination);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind(), AudioImportError::Kind::unreadable);
        EXPECT_NE(result.error().message(), QStringLiteral("timed out"));
        EXPECT_FALSE(QFileInfo::exists(destination));
    }
    // Lets a reader that did open the pipe go.
    if (const int fd = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK); fd >= 0) ::close(fd);
}

TEST_F(AudioImportTest, AStoppedConversionFailsAndLeavesNoFile) {
    test::TempFolder out;
    const QString destination = out.filePath("imported.wav");
    std::stop_source stop;
    stop.request_stop();
    const auto result = AudioImport::convertNow(path("long-and-short.mka"), destination, stop.get_token());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), AudioImportError::Kind::unreadable);
    EXPECT_FALSE(QFileInfo::exists(destination));
}

// FFmpeg's complaints reach the application's log handler, in the audio category, with their
// words kept private.
TEST_F(AudioImportTest, FFmpegsOwnMessagesGoThroughTheLogHandlerPrivately) {
    if (qEnvironmentVariableIntValue("QUILLORA_LOG_PRIVATE") == 1) GTEST_SKIP() << "private values are shown";
    test::LogCapture capture(Diagnostics::audio().categoryName());
    test::TempFolder out;
    ASSERT_FALSE(convert(path("truncated.m4a"), out.filePath("imported.wav")));
    bool fromFFmpeg = false;
    for (const auto& message : capture.messages())
        if (message.text.startsWith(QStringLiteral("FFmpeg "))) {
            fromFFmpeg = true;
            EXPECT_TRUE(message.text.endsWith(QStringLiteral("<private>"))) << message.text.toStdString();
        }
    EXPECT_TRUE(fromFFmpeg);
}
