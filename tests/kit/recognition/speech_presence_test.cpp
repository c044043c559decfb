/*
 * Builds audio with known levels frame by frame, then checks two consumers of those levels: the
 * test for a recording without speech and the splitter that returns sample ranges. Expected
 * positions are worked out in frames and turned into samples at the end, so the numbers depend on
 * the frame length below matching the one the code uses.
 */
#include "kit/recognition/speech_presence.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

using namespace quillora;

namespace {

constexpr int rate = 16000;
// 320 samples at 16000 a second are 20 ms, so 50 frames make one of the seconds counted below.
constexpr int frame = 320;

// Frames of constant level: a square wave of amplitude a has mean square a².
std::vector<float> frames(const std::vector<float>& decibels) {
    std::vector<float> samples;
    for (float db : decibels) {
        // Levels are powers, hence the division by 10 before the root: -20 dB is a mean square of
        // 0.01 and an amplitude of 0.1.
        const float amplitude = std::sqrt(std::pow(10.0f, db / 10.0f));
        for (int i = 0; i < frame; ++i) samples.push_back(i % 2 ? amplitude : -amplitude);
    }
    return samples;
}

std::vector<float> repeated(float db, std::size_t count) { return frames(std::vector<float>(count, db)); }

}  // namespace

TEST(SpeechPresence, AnswersFromTheLoudestFrameAndItsSpread) {
    struct Case {
        const char* name;
        std::vector<float> samples;
        bool absent;
    };
    // One loud frame in a hundred leaves the 10th percentile at the base level, so the spread is
    // 15 dB over -55 and 5 dB over -45.
    std::vector<float> quietWithPeak(100, -55.0f);
    quietWithPeak[50] = -40;
    std::vector<float> quietNearlyFlat(100, -45.0f);
    quietNearlyFlat[50] = -40;
    const Case cases[] = {
        {"ten seconds of digital silence", std::vector<float>(10 * rate, 0.0f), true},
        {"fewer samples than one frame", std::vector<float>(frame - 1, 0.5f), true},
        {"a nearly flat recording at -30 dB", repeated(-30, 100), false},
        {"-40 dB, 15 dB above the 10th percentile", frames(quietWithPeak), false},
        {"-40 dB, 5 dB above the 10th percentile", frames(quietNearlyFlat), true},
    };
    for (const auto& c : cases) EXPECT_EQ(SpeechPresence::isAbsent(c.samples, rate), c.absent) << c.name;
    // At 49 samples a second 20 ms is less than one sample, so even a loud input gives no frame to
    // judge.
    EXPECT_TRUE(SpeechPresence::isAbsent(repeated(-10, 10), 49));
}

TEST(SpeechSegmentation, TrimsSteadySpeechToOnePartThatRunsToTheLastSample) {
    // One second of silence, then 29 s of speech and 100 samples after the last whole frame.
    std::vector<float> samples = repeated(-100, 50);
    const auto speech = repeated(-20, 29 * 50);
    samples.insert(samples.end(), speech.begin(), speech.end());
    samples.insert(samples.end(), 100, 0.3f);
    const auto parts = SpeechSegmentation::parts(samples, rate, 60);
    ASSERT_EQ(parts.size(), 1u);
    // Speech begins at frame 50 and the part starts 15 frames, or 0.3 s, earlier: 35 * 320 =
    // 11200.
    EXPECT_EQ(parts[0].lower, (50 - 15) * frame);
    EXPECT_EQ(parts[0].upper, std::int64_t(samples.size()));
}

TEST(SpeechSegmentation, CutsLongSpeechAtItsQuietestStretchesWithinTheLimit) {
    // 150 s of speech with a 0.4 s dip every 7 s.
    std::vector<float> levels;
    for (int k = 0; k < 150 * 50; ++k) levels.push_back(k % 350 < 20 ? -70.0f : -20.0f);
    const auto parts = SpeechSegmentation::parts(frames(levels), rate, 60);
    ASSERT_GE(parts.size(), 3u);
    for (std::size_t i = 0; i < parts.size(); ++i) {
        EXPECT_LE(parts[i].upper - parts[i].lower, std::int64_t(i + 1 < parts.size() ? 2999 : 3000) * frame);
        if (i > 0) {
            EXPECT_GE(parts[i].lower, parts[i - 1].upper);
            // Each cut lies at least 20 s after the one before.
            EXPECT_GE(parts[i].lower - parts[i - 1].lower, 20 * rate - 15 * frame);
        }
    }
}

TEST(SpeechSegmentation, NeedsTwelveLoudFramesForAPart) {
    for (const int loud : {11, 12}) {
        std::vector<float> levels(200, -100.0f);
        // Every third frame is loud, so the frames count without being adjacent; twelve of them
        // reach from frame 100 to 133.
        for (int k = 0; k < loud; ++k) levels[std::size_t(100 + 3 * k)] = -20;
        const auto parts = SpeechSegmentation::parts(frames(levels), rate, 60);
        EXPECT_EQ(parts.size(), loud == 12 ? 1u : 0u) << loud;
    }
}

TEST(SpeechSegmentation, EndsForEveryPartLengthAndGivesNothingForOneThatIsNoNumber) {
    const auto speech = repeated(-20, 500);
    // Below three frames the cut could fall on its chunk's start; the length is raised instead.
    for (const double seconds : {0.0, 0.001, 0.02, -5.0}) {
        const auto parts = SpeechSegmentation::parts(speech, rate, seconds);
        EXPECT_TRUE(parts.empty()) << seconds;  // three-frame parts never hold twelve loud frames
    }
    EXPECT_TRUE(SpeechSegmentation::parts(speech, rate, std::nan("")).empty());
    EXPECT_TRUE(SpeechSegmentation::parts(speech, rate, INFINITY).empty());
    EXPECT_TRUE(SpeechSegmentation::parts(std::vector<float>(frame - 1, 0.5f), rate, 60).empty());
}
