/*
 * Checks the motion behind the orb from the inside out: the spring, the level taken from the
 * voice, the speech motion built on springs, and the audio motion that chooses between the speech
 * and plain paths and bends the clock. Tests set fields directly and advance by chosen steps. A
 * step of zero shows the effect of attacks alone, and a very long one shows the target a spring
 * settles on. The expected numbers follow from the closed formulas, so changed time constants must
 * be changed here too.
 */
#include "pearl/audio_motion.h"
#include "pearl/pearl_configuration.h"
#include "pearl/speech_motion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quillora {
namespace {

TEST(CriticalSpringTest, ReachesNinetyEightPercentAfterItsSettlingInAnySplitWithoutOvershoot) {
    // Every split adds up to 0.12 s, the settling time itself. The spring must land on the same
    // point however the time is cut, which keeps the motion independent of the frame rate.
    const std::vector<std::vector<float>> splits = {
        {0.12f}, {0.06f, 0.06f}, {0.01f, 0.1f, 0.01f}, std::vector<float>(12, 0.01f), {0.001f, 0.119f}};
    // A critically damped spring starting at rest covers 1 - (1 + x)e^(-x) of the way. Here x is
    // 5.84, so about 0.02 is left and the position is 0.980.
    const float expected = 1 - 6.84f * std::exp(-5.84f);
    for (const auto& split : splits) {
        CriticalSpring spring;
        for (float dt : split) {
            spring.advance(1, dt, 0.12f);
            EXPECT_LE(spring.position, 1.0f);
        }
        EXPECT_NEAR(spring.position, expected, 2e-5) << split.size() << " steps";
        EXPECT_NEAR(spring.position, 0.980f, 5e-4);
    }
}

TEST(CriticalSpringTest, ZeroNegativeAndNaNStepsChangeNothingAndZeroSettlingActsAsTwentyMilliseconds) {
    // NaN is included because it would otherwise spread into position and velocity and never leave
    // them.
    for (float dt : {0.0f, -0.1f, std::numeric_limits<float>::quiet_NaN()}) {
        CriticalSpring spring{0.3f, 2};
        spring.advance(1, dt, 0.12f);
        EXPECT_EQ(spring, (CriticalSpring{0.3f, 2}));
    }
    // Equal results for 0 and 0.02 show the floor on the settling time, without which a setting of
    // 0 would mean a division by zero or an infinite rate.
    CriticalSpring zero;
    CriticalSpring floor;
    zero.advance(1, 0.01f, 0);
    floor.advance(1, 0.01f, 0.02f);
    EXPECT_EQ(zero, floor);
}

// A voice whose range runs from a noise floor of -60 dB to a loud -40 dB, so the decibels passed
// in decide how much of it is heard.
SpeechFeatures speaking(float decibels) {
    SpeechFeatures features;
    features.active = true;
    features.audio.rms = 0.1f;
    features.audio.decibels = decibels;
    features.calibration.noiseFloor = -60;
    features.calibration.loudnessHigh = -40;
    return features;
}

TEST(MotionLevelTest, GatesNearTheNoiseFloorAndScalesUpToTheLoudVoice) {
    // At -53 dB the voice is 7 dB above the floor and still gives nothing, 15 dB above gives
    // 0.525, and -30 dB, past the loud end, stops at 1.
    const std::pair<float, float> cases[] = {{-45, 0.525f}, {-30, 1}, {-54, 0}, {-60, 0}, {-53, 0.0f}};
    for (const auto& [decibels, level] : cases)
        EXPECT_NEAR(motionLevel(speaking(decibels), 0), level, 1e-6) << decibels;
    // Loudness alone is not enough: with either the active flag off or an rms of zero the level is
    // 0, even at -30 dB.
    auto quiet = speaking(-30);
    quiet.active = false;
    EXPECT_EQ(motionLevel(quiet, 0), 0);
    auto silent = speaking(-30);
    silent.audio.rms = 0;
    EXPECT_EQ(motionLevel(silent, 0), 0);
}

AudioResponse kickResponse() {
    AudioResponse response;
    response.impulses = 0.15f;
    return response;
}

TEST(SpeechMotionTest, OnlyRecentAttacksKickAndTheKickIsCapped) {
    SpeechSettings settings;
    SpeechFeatures features;
    features.audio.time = 10;
    // The audio time is 10, so these are 0.2 s old, 0.1 s old and 0.5 s in the future. Just one of
    // them kicks, but lastAttack still moves to 3, so the skipped ones are not tried again.
    features.attacks = {{1, 9.8, 1}, {2, 9.9, 1}, {3, 10.5, 1}};
    SpeechMotion motion;
    motion.advance(features, 0, settings, kickResponse());
    EXPECT_EQ(motion.lastAttack, 3u);
    EXPECT_EQ(motion.processedAttacks, 1);
    // The step is zero, so the spring has not moved and the velocity is the bare push: 5 times the
    // impulse setting of 0.15.
    EXPECT_FLOAT_EQ(motion.kick.velocity, 0.75f);
    EXPECT_GE(motion.hit, 1.0f);

    SpeechMotion strong;
    features.attacks.clear();
    for (std::uint64_t id = 1; id <= 20; ++id) features.attacks.push_back({id, 10, 1});
    AudioResponse response;
    response.impulses = 1;
    strong.advance(features, 0, settings, response);
    // At 5 per attack, twenty would add up to 100. The cap holds the velocity at 8, though all
    // twenty count as processed.
    EXPECT_EQ(strong.kick.velocity, 8.0f);
    EXPECT_EQ(strong.processedAttacks, 20);
}

TEST(SpeechMotionTest, ANewGenerationForgetsAttacksAndTheHeldPitchButNotTheSprings) {
    SpeechMotion motion;
    motion.generation = 1;
    motion.lastAttack = 50;
    motion.heldPitch = 200;
    motion.energy.position = 0.5f;
    SpeechFeatures features;
    features.generation = 2;
    features.audio.time = 100;
    // Ids start over with a new generation. Id 3 is below the remembered 50 and would be taken for
    // an old attack if lastAttack were kept.
    features.attacks = {{3, 100, 1}};
    motion.advance(features, 0, SpeechSettings{}, AudioResponse{});
    EXPECT_EQ(motion.generation, 2u);
    EXPECT_EQ(motion.lastAttack, 3u);
    EXPECT_FALSE(motion.heldPitch);
    EXPECT_EQ(motion.energy.position, 0.5f);
    EXPECT_EQ(motion.processedAttacks, 1);
}

TEST(SpeechMotionTest, AConfidentPitchIsHeldForAQuarterSecond) {
    SpeechMotion motion;
    SpeechFeatures features;
    features.audio.time = 1;
    features.pitchHz = 150;
    features.pitchConfidence = 0.8f;
    motion.advance(features, 0.01f, SpeechSettings{}, AudioResponse{});
    EXPECT_EQ(motion.heldPitch, 150.0f);
    features.pitchHz.reset();
    // Exactly 0.25 s after the confident pitch it is still held, and 0.1 ms later it is gone, so
    // the limit is inclusive.
    features.audio.time = 1.25;
    motion.advance(features, 0.01f, SpeechSettings{}, AudioResponse{});
    EXPECT_EQ(motion.heldPitch, 150.0f);
    features.audio.time = 1.2501;
    motion.advance(features, 0.01f, SpeechSettings{}, AudioResponse{});
    EXPECT_FALSE(motion.heldPitch);
}

TEST(SpeechMotionTest, HeldPitchMapsTheSpeakersRangeOntoMinusOneToOne) {
    // The elevation target is E × p × pitch × 0.2: with E 1, pitch 5 and a long step the spring lands on p.
    SpeechSettings settings;
    settings.pitch = 5;
    // The scale is logarithmic: the middle is the geometric mean, about 173 Hz, not 200. A pitch
    // of 50 Hz lies below the range and is clamped to -1.
    const std::pair<float, float> cases[] = {{100, -1}, {std::sqrt(100.0f * 300.0f), 0}, {300, 1}, {50, -1}};
    for (const auto& [hz, p] : cases) {
        SpeechMotion motion;
        auto features = speaking(-30);
        features.calibration.pitchLow = 100;
        features.calibration.pitchHigh = 300;
        features.pitchHz = hz;
        features.pitchConfidence = 0.9f;
        motion.advance(features, 10, settings, AudioResponse{});
        EXPECT_NEAR(motion.elevation.position, p, 1e-4) << hz;
    }
}

TEST(SpeechMotionTest, WithVowelsOffOrientationRelaxesAndStretchFollowsOnlyEnergy) {
    SpeechMotion motion;
    motion.orientation.position = 0.3f;
    auto features = speaking(-30);
    // A clear vowel is supplied to show that it is ignored: orientation still returns to 0 and
    // stretch gets only the energy part, 1 × 2 × 0.015 = 0.03.
    features.vowel = VowelResonance{800, 1200, 1};
    AudioResponse response;
    response.frequency = 2;
    motion.advance(features, 10, SpeechSettings{}, response);
    EXPECT_NEAR(motion.orientation.position, 0, 1e-6);
    EXPECT_NEAR(motion.stretch.position, 1 * 2 * 0.015f, 1e-6);
}

TEST(SpeechMotionTest, UniformsClampKickAndDisplacement) {
    SpeechMotion motion;
    motion.kick.position = 5;
    motion.displacement.position = 5;
    const auto block = motion.uniforms();
    EXPECT_EQ(block[4], 0.2f);
    EXPECT_EQ(block[5], 0.12f);
    // The last of the eight values marks the speech path and ends up in the final slot of the full
    // parameter block.
    EXPECT_EQ(block[7], 1.0f);
}

PearlConfiguration withSpeech(std::optional<float> idle) {
    auto configuration = PearlConfiguration::pearl();
    configuration.audio->speech->idleMotion = idle;
    return configuration;
}

TEST(AudioMotionTest, SilenceSlowsTheClockByTheIdleSpeed) {
    for (float idle : {0.0f, 0.02f, 0.5f}) {
        AudioMotion motion;
        motion.advanceSpeech(SpeechFeatures::quiet, 0.1, withSpeech(idle));
        // The offset is added to the running time, so it takes away the part that should not be
        // seen: with idle 0.5 a step of 0.1 s loses 0.05, and with idle 0 all of it.
        EXPECT_NEAR(motion.timeOffset, -0.1 * (1 - idle), 1e-7) << idle;
        EXPECT_TRUE(motion.useSpeech);
    }
}

TEST(AudioMotionTest, FullEnergyKeepsTheClockAtFullSpeed) {
    auto configuration = withSpeech(0);
    configuration.audio->speech->swirl = 1;
    AudioMotion motion;
    // Energy starts at the value it is heading for, so the spring does not move and no part of the
    // step is slowed while it catches up.
    motion.speechMotion.energy.position = 1;
    auto features = speaking(-30);
    features.calibration.noiseFloor = -80;
    motion.advanceSpeech(features, 0.1, configuration);
    EXPECT_NEAR(motion.timeOffset, 0, 1e-7);
}

TEST(AudioMotionTest, SubStepsAreAtMostTwelveOfOneHundredTwentiethSecond) {
    // A 1/120 s sub-step of silence shrinks a spring's velocity by a fixed factor; counting the factor
    // counts the steps.
    const std::pair<double, int> cases[] = {{0.05, 6}, {0.1, 12}, {0.3, 12}};
    // 0.05 s holds 6 sub-steps and 0.1 s holds 12. 0.3 s would hold 36, but stops at 12, so the
    // springs see only 0.1 s of it.
    for (const auto& [elapsed, steps] : cases) {
        AudioMotion motion;
        auto configuration = withSpeech(0);
        motion.advanceSpeech(SpeechFeatures::quiet, elapsed, configuration);
        // The cap applies to the springs alone: the clock offset covers the whole elapsed time,
        // even for 0.3 s.
        EXPECT_NEAR(motion.timeOffset, -elapsed, 1e-9) << elapsed;
        AudioMotion counted;
        counted.speechMotion.kick.position = 1;
        counted.advanceSpeech(SpeechFeatures::quiet, elapsed, configuration);
        CriticalSpring reference{1, 0};
        for (int i = 0; i < steps; ++i) reference.advance(0, float(1.0 / 120), 0.1f);
        EXPECT_FLOAT_EQ(counted.speechMotion.kick.position, reference.position) << elapsed;
    }
}

TEST(AudioMotionTest, NegativeElapsedWithSpeechOnlyMarksTheSpeechPath) {
    AudioMotion motion;
    motion.level = 0.3f;
    motion.advanceSpeech(speaking(-30), -0.1, PearlConfiguration::pearl());
    // Comparing the whole object proves that nothing else moved, neither the level nor the attack
    // bookkeeping.
    AudioMotion expected;
    expected.level = 0.3f;
    expected.useSpeech = true;
    EXPECT_EQ(motion, expected);
}

TEST(AudioMotionTest, SpeechOffMarksAttacksSeenSoTheyNeverKickLater) {
    auto off = PearlConfiguration::pearl();
    off.audio->speech->enabled = false;
    auto features = speaking(-30);
    features.generation = 4;
    features.audio.time = 5;
    // Both attacks are recent enough to kick. They arrive while speech is off, so only their ids
    // and generation are noted. When speech comes back, the new attack 9 is the single one
    // processed.
    features.attacks = {{7, 5, 1}, {8, 5, 1}};
    AudioMotion motion;
    motion.advanceSpeech(features, 0.016, off);
    EXPECT_FALSE(motion.useSpeech);
    EXPECT_EQ(motion.speechMotion.generation, 4u);
    EXPECT_EQ(motion.speechMotion.lastAttack, 8u);
    features.attacks.push_back({9, 5, 1});
    motion.advanceSpeech(features, 0.016, PearlConfiguration::pearl());
    EXPECT_EQ(motion.speechMotion.processedAttacks, 1);
}

TEST(AudioMotionTest, PlainPathTargetsAndDecay) {
    auto configuration = PearlConfiguration::pearl();
    configuration.audio->gain = 0;
    AudioFeatures loud;
    loud.rms = 0.5f;
    loud.decibels = -12;
    loud.low = 1;
    AudioMotion motion;
    // The 10 s step counts as 0.1 s, which at a time constant of 0.015 s still covers about 99.9
    // percent of the way.
    motion.advance(loud, 10, configuration);  // capped at 0.1 s: 1 - e^(-0.1/0.015) of the way
    EXPECT_NEAR(motion.level, 1 - std::exp(-0.1f / 0.015f), 1e-6);
    loud.decibels = -60;
    AudioMotion none;
    none.advance(loud, 0.1, configuration);
    EXPECT_EQ(none.level, 0);

    AudioMotion decaying;
    decaying.level = 1;
    decaying.bands = {1, 1, 1};
    decaying.impulse = 1;
    // Falling is slower than rising: level and impulse fade with 0.12 s and the bands with 0.16 s,
    // so after 0.05 s about 0.66 and 0.73 are left.
    decaying.advance(AudioFeatures::quiet, 0.05, configuration);
    EXPECT_NEAR(decaying.level, std::exp(-0.05f / 0.12f), 1e-6);
    EXPECT_NEAR(decaying.bands[0], std::exp(-0.05f / 0.16f), 1e-6);
    EXPECT_NEAR(decaying.impulse, std::exp(-0.05f / 0.12f), 1e-6);
    EXPECT_EQ(decaying.timeOffset, 0);
    EXPECT_FALSE(decaying.useSpeech);
}

TEST(AudioMotionTest, FewerThanFourSplatsNeverReadPastTheList) {
    auto configuration = PearlConfiguration::pearl();
    // There are four phases whatever the number of splats. A phase without a splat must stay at 0,
    // and after clear() the speech path has none to read at all.
    configuration.splats.resize(1);
    configuration.audio->gain = 0;
    AudioFeatures loud;
    loud.rms = 0.5f;
    loud.decibels = -12;
    AudioMotion motion;
    motion.advance(loud, 0.1, configuration);
    EXPECT_GT(motion.phases[0], 0);
    EXPECT_EQ(motion.phases[1], 0);
    EXPECT_EQ(motion.phases[3], 0);
    configuration.splats.clear();
    motion.advanceSpeech(speaking(-30), 0.1, configuration);
    EXPECT_EQ(motion.phases[1], 0);
}

TEST(AudioMotionTest, PlainUniformsEndInZeros) {
    AudioMotion motion;
    motion.level = 1;
    // Voicing belongs to the speech path. As useSpeech is false, it must not show up in the last
    // eight values.
    motion.speechMotion.voicing.position = 1;
    const auto block = motion.uniforms(AudioResponse{});
    EXPECT_EQ(block[10], 0);
    EXPECT_EQ(block[11], 0);
    for (std::size_t i = 12; i < 20; ++i) EXPECT_EQ(block[i], 0) << i;
}

}  // namespace
}  // namespace quillora
