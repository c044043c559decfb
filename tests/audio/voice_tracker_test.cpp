#include "audio/voice_tracker.h"

#include "support/temp_folder.h"
#include "support/wav_probe.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using namespace quillora;

namespace {

// Pushes `seconds` of a sine; returns the published pitches after each analysed frame.
std::vector<std::optional<float>> pushSine(VoiceTracker& tracker, float rate, double hz, double seconds, bool active) {
    std::vector<std::optional<float>> pitches;
    const auto samples = std::int64_t(seconds * rate);
    for (std::int64_t i = 0; i < samples; ++i) {
        const int before = tracker.updates();
        tracker.push(0.5f * float(std::sin(2 * std::numbers::pi * hz * double(i) / rate)), double(i) / rate, active,
                     false);
        if (tracker.updates() != before) pitches.push_back(tracker.pitch());
    }
    return pitches;
}

}  // namespace

TEST(VoiceTracker, FindsThePitchOfASineOnlyWhileSpeechIsActive) {
    VoiceTracker tracker(48000);
    const auto pitches = pushSine(tracker, 48000, 200, 0.5, true);
    ASSERT_FALSE(pitches.empty());
    ASSERT_TRUE(tracker.pitch());
    EXPECT_NEAR(*tracker.pitch(), 200.0f, 0.5f);
    EXPECT_GT(tracker.confidence(), 0.95f);
    EXPECT_EQ(tracker.periodicity(), tracker.confidence());

    VoiceTracker quiet(48000);
    pushSine(quiet, 48000, 200, 0.5, false);
    EXPECT_GT(quiet.updates(), 0);
    EXPECT_FALSE(quiet.pitch());
    EXPECT_EQ(quiet.confidence(), 0);
}

TEST(VoiceTracker, NeverReportsPitchesOutsideTheVoiceRange) {
    for (const double hz : {800.0, 40.0}) {
        VoiceTracker tracker(16000);
        for (const auto& pitch : pushSine(tracker, 16000, hz, 0.4, true)) {
            if (pitch) {
                EXPECT_GE(*pitch, 60.0f) << hz;
                EXPECT_LE(*pitch, 600.0f) << hz;
            }
        }
    }
    std::vector<float> silence(768, 0.0f);
    EXPECT_FALSE(VoiceTracker::yinPitch(silence));
    EXPECT_FALSE(VoiceTracker::vowelResonances(silence));
}

TEST(VoiceTracker, NeedsASecondAgreeingFrameToFollowAnOctaveJump) {
    VoiceTracker tracker(48000);
    const std::vector<float> frame(768, 0.0f);
    tracker.take(VoiceTracker::PitchEstimate{200, 0.9f}, 0.00, frame, false);
    tracker.take(VoiceTracker::PitchEstimate{410, 0.9f}, 0.02, frame, false);
    EXPECT_EQ(tracker.pitch(), 200.0f);  // held, the jump waits
    EXPECT_EQ(tracker.confidence(), 0.0f);
    tracker.take(VoiceTracker::PitchEstimate{420, 0.85f}, 0.04, frame, false);
    EXPECT_EQ(tracker.pitch(), 420.0f);
    EXPECT_EQ(tracker.confidence(), 0.85f);

    // Without estimates the pitch is held for 80 ms of input time, then cleared.
    tracker.take(std::nullopt, 0.10, frame, false);
    EXPECT_EQ(tracker.pitch(), 420.0f);
    tracker.take(std::nullopt, 0.13, frame, false);
    EXPECT_FALSE(tracker.pitch());
}

TEST(VoiceResampler, PassesA12kInputStraightThroughOneForOne) {
    VoiceResampler resampler(12000);
    EXPECT_EQ(resampler.ratio(), 1.0);
    int outputs = 0;
    for (int i = 0; i < 1000; ++i) outputs += resampler.push(1.0f).has_value();
    EXPECT_EQ(outputs, 1000);
    EXPECT_NEAR(*resampler.push(1.0f), 1.0f, 1e-5f);  // unity gain at DC
}

TEST(VoiceTracker, FindsTwoResonancesInASpokenVowel) {
    test::TempFolder folder;
    const QString path = folder.filePath("vowel.wav");
    QProcess espeak;
    espeak.start("espeak-ng", {"-w", path, "-s", "80", "[[A:::::::::]]"});
    ASSERT_TRUE(espeak.waitForFinished(30000) && espeak.exitCode() == 0);
    const auto probe = test::WavProbe::read(path);
    ASSERT_GT(probe.samples.size(), 4000u);

    VoiceTracker tracker(float(probe.rate));
    int published = 0;
    for (std::size_t i = 0; i < probe.samples.size(); ++i) {
        const int before = tracker.updates();
        tracker.push(probe.samples[i], double(i) / probe.rate, true, true);
        if (tracker.updates() == before || !tracker.vowel()) continue;
        ++published;
        const auto vowel = *tracker.vowel();
        EXPECT_GE(vowel.f1, 150.0f);
        EXPECT_LE(vowel.f1, 1100.0f);
        EXPECT_GT(vowel.f2, vowel.f1 + 200);
        EXPECT_LE(vowel.f2, 3500.0f);
        EXPECT_GE(vowel.confidence, 0.55f);
    }
    EXPECT_GT(published, 3);
}

TEST(VoiceTracker, PublishesAVowelOnlyWhenTwoFramesAgree) {
    // A synthetic vowel: a 120 Hz pulse train through two resonators at 700 and 1200 Hz.
    std::vector<float> frame(768);
    double y1 = 0, y2 = 0, z1 = 0, z2 = 0;
    const auto resonator = [](double f, double bw) {
        const double r = std::exp(-std::numbers::pi * bw / 12000.0);
        return std::pair{2 * r * std::cos(2 * std::numbers::pi * f / 12000.0), -r * r};
    };
    const auto [a1, a2] = resonator(700, 80);
    const auto [b1, b2] = resonator(1200, 90);
    for (std::size_t i = 0; i < frame.size(); ++i) {
        const double pulse = i % 100 == 0 ? 1.0 : 0.0;
        const double first = pulse + a1 * y1 + a2 * y2;
        y2 = y1, y1 = first;
        const double second = first + b1 * z1 + b2 * z2;
        z2 = z1, z1 = second;
        frame[i] = float(0.01 * second);
    }
    const auto resonance = VoiceTracker::vowelResonances(frame);
    ASSERT_TRUE(resonance);
    EXPECT_NEAR(resonance->f1, 700, 60);
    EXPECT_NEAR(resonance->f2, 1200, 80);

    VoiceTracker tracker(12000);
    tracker.take(VoiceTracker::PitchEstimate{120, 0.9f}, 0.00, frame, true);
    EXPECT_FALSE(tracker.vowel());
    tracker.take(VoiceTracker::PitchEstimate{120, 0.9f}, 0.02, frame, true);
    ASSERT_TRUE(tracker.vowel());
    EXPECT_EQ(*tracker.vowel(), *resonance);
    tracker.take(VoiceTracker::PitchEstimate{120, 0.9f}, 0.04, frame, false);
    EXPECT_FALSE(tracker.vowel());
}
