#include "audio/voice_calibration.h"

#include "audio/percentile.h"
#include "foundation/defaults.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace quillora;

namespace {

SpeechFeatures snapshot(double time, float decibels, bool active = false, std::optional<float> pitch = std::nullopt,
                        float confidence = 0) {
    SpeechFeatures features;
    features.audio.time = time;
    features.audio.decibels = decibels;
    features.active = active;
    features.pitchHz = pitch;
    features.pitchConfidence = confidence;
    return features;
}

// Runs a session through the room stage at 10 ms steps, then feeds speech snapshots from `speech`
// until it completes.
struct Drive {
    CalibrationSession session;
    double time = 0;

    void room(float decibels = -60) {
        session.consume(snapshot(time, decibels));
        while (session.stage() == CalibrationSession::Stage::room) session.consume(snapshot(time += 0.01, decibels));
    }
    template <typename Speech>
    void speech(Speech make) {
        for (int step = 0; session.stage() == CalibrationSession::Stage::speech; ++step)
            session.consume(make(step, time += 0.01));
    }
};

}  // namespace

TEST(Percentile, InterpolatesLinearlyBetweenSortedValues) {
    const std::vector<float> values{4, 1, 3, 2};
    EXPECT_EQ(percentile({}, 0.5f), 0.0f);
    EXPECT_EQ(percentile(values, 0), 1.0f);
    EXPECT_EQ(percentile(values, 1), 4.0f);
    EXPECT_FLOAT_EQ(percentile(values, 0.5f), 2.5f);
    EXPECT_FLOAT_EQ(percentile(values, 0.1f), 1.3f);
    EXPECT_EQ(percentile(values, 2), 4.0f);
    EXPECT_EQ(percentile(values, std::nanf("")), 1.0f);
}

TEST(CalibrationSession, CountsOnlyAdvancingAudioTimeAndCapsEachStep) {
    CalibrationSession session;
    session.consume(snapshot(1, -60));
    EXPECT_FALSE(session.previousTime());  // idle ignores everything

    session.begin({});
    EXPECT_EQ(session.message(), "Room sound · stay quiet for 3 seconds");
    session.consume(snapshot(1, -60));
    session.consume(snapshot(1, -60));
    EXPECT_EQ(session.elapsed(), 0);
    session.consume(snapshot(3, -60));  // a 2 s stall
    EXPECT_DOUBLE_EQ(session.elapsed(), 0.1);
    session.consume(snapshot(2.5, -60));  // going back only moves the mark
    EXPECT_DOUBLE_EQ(session.elapsed(), 0.1);
    EXPECT_EQ(session.previousTime(), 2.5);
}

TEST(CalibrationSession, MovesToSpeechOnTheSnapshotThatReachesThreeSeconds) {
    Drive drive;
    drive.session.begin({});
    drive.room();
    EXPECT_EQ(drive.session.stage(), CalibrationSession::Stage::speech);
    EXPECT_EQ(drive.session.elapsed(), 0);
    EXPECT_EQ(drive.session.message(), "Speak normally for 15 seconds");
}

TEST(CalibrationSession, MeasuresLoudnessOnlyFromFifteenActiveSnapshots) {
    const VoiceCalibration original{-65, -50, -20, 100, 300};
    for (const int active : {14, 15}) {
        Drive drive;
        drive.session.begin(original);
        drive.room(-70);
        drive.speech([&](int step, double t) {
            // Confident pitch throughout; only the first `active` snapshots count as speech.
            return snapshot(t, -30 + float(step % 10), step < active, 120 + float(step % 50), 0.9f);
        });
        ASSERT_EQ(drive.session.stage(), CalibrationSession::Stage::complete);
        ASSERT_TRUE(drive.session.result()) << active;
        const auto& result = *drive.session.result();
        EXPECT_FLOAT_EQ(result.noiseFloor, -70);
        if (active == 14) {
            EXPECT_EQ(result.loudnessLow, original.loudnessLow);
            EXPECT_EQ(result.loudnessHigh, original.loudnessHigh);
        } else {
            EXPECT_FLOAT_EQ(result.loudnessLow, -29.6f);  // 10th percentile of the 15 levels
            EXPECT_GE(result.loudnessHigh, result.loudnessLow + 6);
        }
        EXPECT_NEAR(result.pitchLow, 125, 0.5);
        EXPECT_NEAR(result.pitchHigh, 164, 0.5);
        EXPECT_EQ(drive.session.message(), "Voice calibration saved for this microphone.");
    }
}

TEST(CalibrationSession, RefusesWithTooLittleVoicedTimeAndClampsALoudRoom) {
    Drive tooLittle;
    tooLittle.session.begin({});
    tooLittle.room();
    tooLittle.speech([](int step, double t) {
        // 290 confident snapshots of 10 ms: 2.9 s of voice.
        return snapshot(t, -25, true, step < 290 ? std::optional<float>(150) : std::nullopt, 0.95f);
    });
    EXPECT_EQ(tooLittle.session.stage(), CalibrationSession::Stage::complete);
    EXPECT_FALSE(tooLittle.session.result());
    EXPECT_EQ(tooLittle.session.message(), "Not enough speech detected. Previous calibration retained.");

    Drive loud;
    loud.session.begin({});
    loud.room(-10);
    loud.speech([](int step, double t) { return snapshot(t, -5, true, 100 + float(step % 100), 0.85f); });
    ASSERT_TRUE(loud.session.result());
    EXPECT_EQ(loud.session.result()->noiseFloor, -15);

    loud.session.cancel();
    EXPECT_EQ(loud.session.stage(), CalibrationSession::Stage::idle);
    EXPECT_FALSE(loud.session.result());
    EXPECT_EQ(loud.session.message(), "Calibration cancelled; previous settings retained.");
}

TEST(VoiceCalibrations, KeepsTheTenMostRecentlySavedMicrophones) {
    auto defaults = Defaults::inMemory();
    VoiceCalibrations store(*defaults);
    for (int i = 0; i < 11; ++i)
        store.save(VoiceCalibration{-60, -50, -10, 90, float(200 + i)}, QString("mic-%1").arg(i));
    EXPECT_FALSE(store.calibration("mic-0"));
    EXPECT_FALSE(defaults->contains("PearlCalibration.mic-0"));
    EXPECT_EQ(store.calibration("mic-10")->pitchHigh, 210);
    auto order = defaults->stringArrayValue("PearlCalibrationOrder");
    ASSERT_TRUE(order);
    EXPECT_EQ(order->size(), 10);
    EXPECT_EQ(order->front(), "mic-10");

    store.save({}, "mic-5");  // again: to the front, once
    order = defaults->stringArrayValue("PearlCalibrationOrder");
    EXPECT_EQ(order->front(), "mic-5");
    EXPECT_EQ(order->count("mic-5"), 1);
    EXPECT_EQ(order->size(), 10);
}

TEST(VoiceCalibrations, AppendsUnlistedEntriesInIdOrderAndIgnoresBadOnes) {
    auto defaults = Defaults::inMemory();
    defaults->set("PearlCalibration.b", writeJson(VoiceCalibration{}.toJson()));
    defaults->set("PearlCalibration.a", QByteArray("not json"));
    defaults->set("PearlCalibration.c", writeJson(VoiceCalibration{-65, -55, -12, 100, 700}.toJson()));
    VoiceCalibrations store(*defaults);
    EXPECT_EQ(store.calibration("b"), VoiceCalibration{});
    EXPECT_FALSE(store.calibration("a"));                   // undecodable
    EXPECT_FALSE(store.calibration("c"));                   // invalid
    EXPECT_TRUE(defaults->contains("PearlCalibration.c"));  // left where it is
    EXPECT_FALSE(store.calibration("missing"));

    store.save({}, "z");
    EXPECT_EQ(defaults->stringArrayValue("PearlCalibrationOrder"), (QStringList{"z", "a", "b", "c"}));

    store.remove("nobody");
    EXPECT_EQ(defaults->stringArrayValue("PearlCalibrationOrder"), (QStringList{"z", "a", "b", "c"}));
    store.remove("b");
    EXPECT_FALSE(defaults->contains("PearlCalibration.b"));
    EXPECT_EQ(defaults->stringArrayValue("PearlCalibrationOrder"), (QStringList{"z", "a", "c"}));
}
