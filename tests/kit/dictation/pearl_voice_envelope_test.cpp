/*
 * Checks an envelope that follows a voice level smoothly, rising fast and falling more slowly.
 * Each update takes a level and the seconds since the last one, moves the value exponentially
 * towards the level and returns it. Bad input is neutralised before it reaches the stored value,
 * and values under a small threshold become exactly zero.
 */
#include "kit/dictation/pearl_voice_envelope.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace quillora;

namespace {
constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();
constexpr double infinity = std::numeric_limits<double>::infinity();
// Half a unit in the sixth decimal place, so the expected values may be rounded to six places.
constexpr double sixPlaces = 5e-7;

}  // namespace

// Rising over 0.02 s covers 1 - exp(-0.02 / 0.045), about 0.358820 of the distance. Falling fits a
// constant of 0.18 s: exp(-0.02 / 0.18) leaves about 0.894839. An infinite level counts as silence
// and not as 1.
TEST(PearlVoiceEnvelope, RisesAndFallsWithItsTimeConstants) {
    struct Case {
        double from, level, elapsed, expected;
    };
    const Case cases[] = {
        {0, 1, 0.02, 0.358820},
        {0, 0.5, 0.02, 0.179410},
        {1, 0, 0.02, 0.894839},
        {0.5, 0, 1, 0.124676},                                  // the step is capped at 0.25 s
        {0, 1, 10, 0.996134},                                   // capped, so never quite 1
        {0, 0.02, 0.02, 0},                                     // below the noise floor
        {0, 0.025, 10, 0.025 * (1 - std::exp(-0.25 / 0.045))},  // the floor itself passes
        {0, 7, 0.02, 0.358820},                                 // above 1 counts as 1
        {0.5, notANumber, 0.25, 0.124676},                      // not a number acts as silence
        {0.5, infinity, 0.25, 0.124676},
        {0.5, 1, notANumber, 0.5},  // a bad step moves nothing
        {0.5, 1, infinity, 0.5},
        {0.5, 1, -0.1, 0.5},
    };
    for (const auto& c : cases) {
        PearlVoiceEnvelope envelope(c.from);
        ASSERT_DOUBLE_EQ(envelope.value(), c.from);
        EXPECT_NEAR(envelope.update(c.level, c.elapsed), c.expected, sixPlaces)
            << c.from << " → " << c.level << " over " << c.elapsed;
        // A step of zero seconds moves nothing, so the second update only reads the value back.
        EXPECT_EQ(envelope.value(), envelope.update(c.level, 0)) << "update returns the value";
    }
}

TEST(PearlVoiceEnvelope, SnapsToZeroBelowTheSilenceThreshold) {
    PearlVoiceEnvelope envelope(1);
    double last = 1;
    int steps = 0;
    // The limit of 1000 steps ends the loop if the value never reaches zero. last keeps the final
    // value before the snap.
    while (envelope.update(0, 0.02) > 0 && steps < 1000) {
        last = envelope.value();
        ++steps;
    }
    EXPECT_EQ(envelope.value(), 0.0);
    EXPECT_GE(last, PearlVoiceEnvelope::silence) << "no value under the threshold is ever shown";

    PearlVoiceEnvelope small(0.01);
    EXPECT_NEAR(small.update(0, 0.02), 0.008948, sixPlaces) << "above the threshold, so it stays";
    PearlVoiceEnvelope edge(PearlVoiceEnvelope::silence);
    EXPECT_EQ(edge.update(0, 0), PearlVoiceEnvelope::silence) << "exactly the threshold stays";
    PearlVoiceEnvelope below(0.0019);
    // The broken step prevents any movement towards 0.5, yet the threshold is still applied.
    EXPECT_EQ(below.update(0.5, notANumber), 0.0) << "a value under the threshold snaps even without a step";
}

// After a reset the first step gives the same result as an envelope started at 0, so nothing of
// the old value is left.
TEST(PearlVoiceEnvelope, ResetStartsAgainFromZero) {
    PearlVoiceEnvelope envelope(1);
    envelope.reset();
    EXPECT_EQ(envelope.value(), 0.0);
    EXPECT_NEAR(envelope.update(1, 0.02), 0.358820, sixPlaces);
}
