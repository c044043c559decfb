#include "audio/speech_analysis.h"

#include "support/temp_folder.h"
#include "support/wav_probe.h"

#include <QProcess>

#include <fftw3.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <numbers>
#include <thread>
#include <vector>

using namespace quillora;

namespace {

SpeechSettings settingsWith(std::optional<VoiceCalibration> calibration, bool vowels = false) {
    SpeechSettings settings;
    settings.calibration = calibration;
    settings.vowels = vowels;
    return settings;
}

std::vector<float> sine(double hz, double seconds, float rate, float amplitude = 0.3f) {
    std::vector<float> samples(static_cast<std::size_t>(seconds * rate));
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = amplitude * static_cast<float>(std::sin(2 * std::numbers::pi * hz * double(i) / rate));
    return samples;
}

void append(std::vector<float>& to, const std::vector<float>& more) { to.insert(to.end(), more.begin(), more.end()); }

}  // namespace

class SpeechAnalysisModes : public testing::TestWithParam<SpectralMode> {};
INSTANTIATE_TEST_SUITE_P(BothModes, SpeechAnalysisModes, testing::ValuesIn(SpectralModes::all),
                         [](const auto& info) { return SpectralModes::rawValue(info.param).toStdString(); });

TEST_P(SpeechAnalysisModes, SilenceGivesTheFloorLevelNoAttacksNoPitchAndAnEmptySpectrum) {
    SpeechAnalysis analysis(48000, GetParam(), {});
    analysis.consume(std::vector<float>(48000, 0.0f));
    const auto speech = analysis.speech();
    EXPECT_GT(analysis.spectrumCount(), 0);
    EXPECT_EQ(speech.audio.rms, 0.0f);
    EXPECT_EQ(speech.audio.decibels, -140.0f);
    EXPECT_EQ(speech.audio.level, 0.0f);
    EXPECT_FALSE(speech.active);
    EXPECT_TRUE(speech.attacks.empty());
    EXPECT_FALSE(speech.pitchHz);
    for (const float value : {speech.flatness, speech.rolloffHz, speech.audio.low, speech.audio.mid, speech.audio.high,
                              speech.audio.centroidHz, speech.audio.onset})
        EXPECT_EQ(value, 0.0f);
    EXPECT_TRUE(std::isfinite(speech.calibration.noiseFloor));
}

TEST_P(SpeechAnalysisModes, ComputesTheFirstSpectrumOnAFullRingThenEveryHalfRing) {
    const int n = SpectralModes::spectrumSize(GetParam());
    SpeechAnalysis analysis(48000, GetParam(), {});
    analysis.consume({});
    EXPECT_EQ(analysis.speech(), SpeechAnalysis(48000, GetParam(), {}).speech());
    analysis.consume(std::vector<float>(std::size_t(n - 1), 0.1f));
    EXPECT_EQ(analysis.spectrumCount(), 0);
    analysis.consume(std::vector<float>(1, 0.1f));
    EXPECT_EQ(analysis.spectrumCount(), 1);
    analysis.consume(std::vector<float>(std::size_t(n / 2 - 1), 0.1f));
    EXPECT_EQ(analysis.spectrumCount(), 1);
    analysis.consume(std::vector<float>(1, 0.1f));
    EXPECT_EQ(analysis.spectrumCount(), 2);
}

TEST(SpeechAnalysis, UsesFiveMillisecondLevelBlocksAtEveryRate) {
    const struct {
        float rate;
        int block;
    } cases[] = {{48000, 240}, {44100, 221}, {16000, 80}};
    for (const auto& c : cases) {
        SpeechAnalysis analysis(c.rate, SpectralMode::responsive, {});
        analysis.consume(std::vector<float>(std::size_t(c.block * 3 - 1), 0.0f));
        EXPECT_EQ(analysis.envelopeUpdates(), 2) << c.rate;
        analysis.consume(std::vector<float>(1, 0.0f));
        EXPECT_EQ(analysis.envelopeUpdates(), 3) << c.rate;
        EXPECT_DOUBLE_EQ(analysis.speech().audio.time, 3.0 * c.block / c.rate) << c.rate;
    }
}

TEST(SpeechAnalysis, ClipsOverloadAndCountsNonFiniteSamplesAsSilence) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    SpeechAnalysis wild(48000, SpectralMode::responsive, {}), clean(48000, SpectralMode::responsive, {});
    std::vector<float> wildSamples(240, nan), cleanSamples(240, 0.0f);
    wildSamples[10] = 5.0f, cleanSamples[10] = 1.0f;
    wildSamples[20] = -inf;
    wild.consume(wildSamples);
    clean.consume(cleanSamples);
    EXPECT_GT(clean.speech().audio.rms, 0.0f);
    EXPECT_EQ(wild.speech(), clean.speech());
}

TEST(SpeechAnalysis, SplitsASineIntoItsBandAndCentresTheSpectrumOnIt) {
    SpeechAnalysis analysis(48000, SpectralMode::flow, {});
    analysis.consume(sine(1000, 0.5, 48000));
    const auto audio = analysis.speech().audio;
    EXPECT_GT(audio.mid, 0.9f);
    EXPECT_LT(audio.low + audio.high, 0.05f);
    EXPECT_NEAR(audio.centroidHz, 1000, 60);
    EXPECT_NEAR(analysis.speech().rolloffHz, 1000, 30);
    EXPECT_LT(analysis.speech().flatness, 0.05f);
    EXPECT_NEAR(audio.decibels, 20 * std::log10(0.3 / std::sqrt(2.0)), 0.5);
}

TEST(SpeechAnalysis, FiresOneAttackPerBurstAndKeepsTheNewestSixtyFour) {
    const float rate = 16000;
    std::vector<float> bursts;
    for (int i = 0; i < 70; ++i) {
        append(bursts, sine(440, 0.1, rate));
        append(bursts, std::vector<float>(std::size_t(0.15 * rate), 0.0f));
    }
    SpeechAnalysis analysis(rate, SpectralMode::responsive, {});
    analysis.consume(bursts);
    const auto attacks = analysis.speech().attacks;
    ASSERT_EQ(attacks.size(), SpeechFeatures::maximumAttacks);
    EXPECT_EQ(attacks.front().id, 7u);
    EXPECT_EQ(attacks.back().id, 70u);
    for (std::size_t i = 1; i < attacks.size(); ++i) {
        EXPECT_EQ(attacks[i].id, attacks[i - 1].id + 1);
        EXPECT_NEAR(attacks[i].time - attacks[i - 1].time, 0.25, 0.011);
        EXPECT_GE(attacks[i].strength, 0.1f);
    }

    // A held tone re-arms only once its rise has settled, and so fires once.
    SpeechAnalysis held(rate, SpectralMode::responsive, {});
    held.consume(std::vector<float>(std::size_t(0.3 * rate), 0.0f));
    held.consume(sine(440, 1.0, rate));
    EXPECT_EQ(held.speech().attacks.size(), 1u);
    EXPECT_TRUE(held.speech().active);
}

TEST(SpeechAnalysis, LearnsThePitchRangeFromConfidentPitchesUnlessACalibrationIsStored) {
    const float rate = 48000;
    // One second of 200 ms syllables at 200 Hz with short pauses, so the gate stays open.
    std::vector<float> voice;
    for (int i = 0; i < 4; ++i) {
        append(voice, sine(200, 0.2, rate));
        append(voice, std::vector<float>(std::size_t(0.05 * rate), 0.0f));
    }
    const VoiceCalibration stored{-50, -45, -10, 90, 400};
    SpeechAnalysis learning(rate, SpectralMode::responsive, {});
    SpeechAnalysis calibrated(rate, SpectralMode::responsive, settingsWith(stored));
    learning.consume(voice);
    learning.consume(std::span(voice).first(std::size_t(0.15 * rate)));
    ASSERT_TRUE(learning.speech().pitchHz);
    EXPECT_NEAR(*learning.speech().pitchHz, 200, 0.5);
    EXPECT_EQ(learning.speech().calibration.pitchLow, VoiceCalibration{}.pitchLow);  // under 150 pitches
    for (int second = 0; second < 8; ++second) learning.consume(voice);
    EXPECT_NEAR(learning.speech().calibration.pitchLow, 200, 1);
    EXPECT_NEAR(learning.speech().calibration.pitchHigh, 220, 1);  // at least 20 Hz above the low end

    for (int second = 0; second < 9; ++second) calibrated.consume(voice);
    const auto profile = calibrated.speech().calibration;
    EXPECT_EQ(profile.pitchLow, stored.pitchLow);
    EXPECT_EQ(profile.pitchHigh, stored.pitchHigh);
    EXPECT_NE(profile.noiseFloor, stored.noiseFloor);  // the floor still follows the room
}

TEST(SpeechAnalysis, FindsVowelResonancesInSpokenVowels) {
    test::TempFolder folder;
    const QString spoken = folder.filePath("vowels.wav"), path = folder.filePath("vowels-48k.wav");
    QProcess espeak;
    espeak.start("espeak-ng", {"-w", spoken, "-s", "80", "[[A:::::::: i:::::::: u::::::::]]"});
    ASSERT_TRUE(espeak.waitForFinished(30000) && espeak.exitCode() == 0);
    QProcess sox;
    sox.start("sox", {spoken, "-r", "48000", path});
    ASSERT_TRUE(sox.waitForFinished(30000) && sox.exitCode() == 0);
    const auto probe = test::WavProbe::read(path);
    ASSERT_EQ(probe.rate, 48000);

    SpeechAnalysis analysis(48000, SpectralMode::responsive, settingsWith(std::nullopt, true));
    int vowels = 0, pitches = 0;
    bool everActive = false;
    for (std::size_t at = 0; at < probe.samples.size(); at += 480) {
        const std::size_t count = std::min<std::size_t>(480, probe.samples.size() - at);
        analysis.consume(std::span(probe.samples).subspan(at, count));
        const auto speech = analysis.speech();
        everActive = everActive || speech.active;
        if (speech.pitchHz) {
            ++pitches;
            EXPECT_GE(*speech.pitchHz, 60.0f);
            EXPECT_LE(*speech.pitchHz, 400.0f);
        }
        if (!speech.vowel) continue;
        ++vowels;
        EXPECT_GE(speech.vowel->f1, 150.0f);
        EXPECT_LE(speech.vowel->f1, 1100.0f);
        EXPECT_GT(speech.vowel->f2, speech.vowel->f1 + 200);
        EXPECT_LE(speech.vowel->f2, 3500.0f);
    }
    EXPECT_TRUE(everActive);
    EXPECT_GT(pitches, 20);
    EXPECT_GT(vowels, 10);
}

TEST(ActivityGate, OpensTenDecibelsAboveTheFloorAndClosesAfterARunBelowSixAbove) {
    ActivityGate gate;
    const float dt = 0.005f;
    gate.update(-56, -60, dt);  // 9 dB above the floor
    EXPECT_FALSE(gate.active);
    gate.update(-54, -60, dt);
    EXPECT_TRUE(gate.active);
    EXPECT_EQ(gate.floor, -65.0f);  // no segment has closed yet

    for (int i = 0; i < 20; ++i) gate.update(-62, -62, dt);  // 0.1 s at 3 dB above
    EXPECT_TRUE(gate.active);
    gate.update(-50, -50, dt);  // back above: the run starts again
    for (int i = 0; i < 22; ++i) gate.update(-62, -62, dt);
    EXPECT_TRUE(gate.active);
    for (int i = 0; i < 3; ++i) gate.update(-62, -62, dt);
    EXPECT_FALSE(gate.active);
}

TEST(ActivityGate, MovesTheFloorTowardTheRecentMinimaWithinItsBounds) {
    ActivityGate gate;
    for (int i = 0; i < 49; ++i) gate.update(-140, -140, 0.005f);
    EXPECT_EQ(gate.floor, -65.0f);  // the first 0.25 s segment is still open
    for (int i = 0; i < 400; ++i) gate.update(-140, -140, 0.005f);
    EXPECT_NEAR(gate.floor, -100, 0.1);
    EXPECT_LE(gate.minima.size(), ActivityGate::maximumMinima);
    for (int i = 0; i < 1200; ++i) gate.update(0, 0, 0.005f);
    EXPECT_NEAR(gate.floor, -15, 0.1);
}

TEST(SpeechAnalysis, UsesAPeriodicHannWindowPeakingAtOne) {
    const auto window = SpeechAnalysis::hannWindow(8);
    const float expected[] = {0, 0.1464466f, 0.5f, 0.8535534f, 1, 0.8535534f, 0.5f, 0.1464466f};
    for (int i = 0; i < 8; ++i) EXPECT_NEAR(window[std::size_t(i)], expected[i], 1e-6f);
}

// FFTW has one planner per process: the recogniser's features plan on other threads than the
// capture's analyses, which are made at each start and after each dropout and dropped at each stop.
// Once an analysis has been made, no planning anywhere in the process may run into another.
TEST(SpeechAnalysis, IsMadeAndDroppedOnSeveralThreadsWhileOtherCodePlansTransforms) {
    { SpeechAnalysis first(16000, SpectralMode::flow, {}); }
    const auto tone = sine(1000, 0.5, 16000);
    std::vector<std::jthread> threads;
    std::atomic<int> wrongPeaks = 0;
    for (int t = 0; t < 2; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 400; ++i) {
                SpeechAnalysis analysis(16000, SpectralModes::all[std::size_t(i) % std::size(SpectralModes::all)], {});
                analysis.consume(tone);
            }
        });
    for (int t = 0; t < 2; ++t)
        threads.emplace_back([&, t] {
            // As the recogniser's features plan theirs: a 400-point real transform.
            const int size = 400 + 112 * t;
            float* in = fftwf_alloc_real(std::size_t(size));
            fftwf_complex* out = fftwf_alloc_complex(std::size_t(size / 2 + 1));
            for (int i = 0; i < 2000; ++i) {
                fftwf_plan plan = fftwf_plan_dft_r2c_1d(size, in, out, FFTW_ESTIMATE);
                for (int n = 0; n < size; ++n) in[n] = float(std::cos(2 * std::numbers::pi * 25 * n / size));
                fftwf_execute(plan);
                int peak = 0;
                for (int k = 1; k <= size / 2; ++k)
                    if (std::hypot(out[k][0], out[k][1]) > std::hypot(out[peak][0], out[peak][1])) peak = k;
                if (peak != 25) ++wrongPeaks;
                fftwf_destroy_plan(plan);
            }
            fftwf_free(in);
            fftwf_free(out);
        });
    threads.clear();
    EXPECT_EQ(wrongPeaks.load(), 0);
}
