#include "audio/speech_settings.h"

#include "audio/speech_features.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace quillora;

namespace {

QJsonValue parse(const char* text) { return QJsonDocument::fromJson(text).object(); }
QJsonValue roundTrip(const JsonValue& value) { return QJsonDocument::fromJson(writeJson(value)).object(); }

}  // namespace

TEST(VoiceCalibration, IsValidOnlyWithinItsInclusiveBoundsAndStrictGaps) {
    constexpr float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    struct Case {
        VoiceCalibration calibration;
        bool valid;
    };
    const Case cases[] = {
        {{}, true},
        {{-15, -55, -12, 100, 300}, true},
        {{-100, -55, -12, 100, 300}, true},
        {{-14.9f, -55, -12, 100, 300}, false},
        {{-100.1f, -55, -12, 100, 300}, false},
        {{-65, -20, -17, 100, 300}, false},
        {{-65, -20, -16.9f, 100, 300}, true},
        {{-65, -55, 0.1f, 100, 300}, false},
        {{-65, -100.5f, -12, 100, 300}, false},
        {{-65, -55, -12, 60, 70}, false},
        {{-65, -55, -12, 60, 70.5f}, true},
        {{-65, -55, -12, 100, 600}, true},
        {{-65, -55, -12, 100, 600.5f}, false},
        {{-65, -55, -12, 59, 300}, false},
        {{nan, -55, -12, 100, 300}, false},
        {{-65, -55, -12, 100, inf}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.calibration.valid(), c.valid)
            << c.calibration.noiseFloor << " " << c.calibration.loudnessLow << " " << c.calibration.loudnessHigh << " "
            << c.calibration.pitchLow << " " << c.calibration.pitchHigh;
}

TEST(VoiceCalibration, ReadsOnlyCompleteObjectsWithoutJudgingThem) {
    const VoiceCalibration odd{-70.5f, -60, -10, 90.25f, 700};
    EXPECT_EQ(writeJson(VoiceCalibration{}.toJson()),
              R"({"noiseFloor":-65,"loudnessLow":-55,"loudnessHigh":-12,"pitchLow":100,"pitchHigh":300})");
    const auto back = VoiceCalibration::fromJson(roundTrip(odd.toJson()));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, odd);
    EXPECT_FALSE(back->valid());
    EXPECT_FALSE(
        VoiceCalibration::fromJson(parse(R"({"noiseFloor":-65,"loudnessLow":-55,"loudnessHigh":-12,"pitchLow":100})")));
    EXPECT_FALSE(VoiceCalibration::fromJson(
        parse(R"({"noiseFloor":"-65","loudnessLow":-55,"loudnessHigh":-12,"pitchLow":100,"pitchHigh":300})")));
}

TEST(AudioFeatures, RoundTripsAllNineFieldsAndNeedsEachOfThem) {
    const AudioFeatures features{12.5, 0.25f, -12.04f, 0.999f, 0.1f, 0.7f, 0.2f, 0.05f, 1234.5f};
    const auto back = AudioFeatures::fromJson(roundTrip(features.toJson()));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, features);
    EXPECT_EQ(AudioFeatures::quiet.decibels, -140.0f);
    auto object = roundTrip(features.toJson()).toObject();
    object.remove("onset");
    EXPECT_FALSE(AudioFeatures::fromJson(object));
    EXPECT_EQ(SpeechFeatures::quiet.calibration, VoiceCalibration{});
    EXPECT_FALSE(SpeechFeatures::quiet.pitchHz);
    EXPECT_EQ(SpeechFeatures::quiet.generation, 0u);
}

TEST(SpectralMode, DecodesOnlyTheExactRawValues) {
    EXPECT_EQ(SpectralModes::fromJson(QJsonValue("flow")), SpectralMode::flow);
    EXPECT_EQ(SpectralModes::fromJson(QJsonValue("responsive")), SpectralMode::responsive);
    EXPECT_FALSE(SpectralModes::fromJson(QJsonValue("Flow")));
    EXPECT_FALSE(SpectralModes::fromJson(QJsonValue(1)));
    EXPECT_EQ(writeJson(SpectralModes::toJson(SpectralMode::flow)), "\"flow\"");
    EXPECT_EQ(SpectralModes::spectrumSize(SpectralMode::flow), 4096);
    EXPECT_EQ(SpectralModes::hopSize(SpectralMode::responsive), 1024);
}

TEST(SpeechSettings, JudgesEachFieldByItsOwnRule) {
    struct Case {
        const char* name;
        void (*change)(SpeechSettings&);
        bool valid;
    };
    const Case cases[] = {
        {"defaults", [](SpeechSettings&) {}, true},
        {"attack 3", [](SpeechSettings& s) { s.attackDB = 3; }, true},
        {"attack 15", [](SpeechSettings& s) { s.attackDB = 15; }, true},
        {"attack 2.9", [](SpeechSettings& s) { s.attackDB = 2.9f; }, false},
        {"attack 15.1", [](SpeechSettings& s) { s.attackDB = 15.1f; }, false},
        {"settling 0.08", [](SpeechSettings& s) { s.settling = 0.08f; }, true},
        {"settling 0.3", [](SpeechSettings& s) { s.settling = 0.3f; }, true},
        {"settling 0.079", [](SpeechSettings& s) { s.settling = 0.079f; }, false},
        {"rise 0.01", [](SpeechSettings& s) { s.rise = 0.01f; }, false},
        {"swell 3", [](SpeechSettings& s) { s.swell = 3; }, true},
        {"punch 3.5", [](SpeechSettings& s) { s.punch = 3.5f; }, false},
        {"idle 1.5", [](SpeechSettings& s) { s.idleMotion = 1.5f; }, false},
        {"pitch 50", [](SpeechSettings& s) { s.pitch = 50; }, true},
        {"pitch NaN", [](SpeechSettings& s) { s.pitch = std::nanf(""); }, false},
        {"calibration up to 700 Hz",
         [](SpeechSettings& s) {
             s.calibration = VoiceCalibration{-65, -55, -12, 100, 700};
         },
         false},
    };
    for (const auto& c : cases) {
        SpeechSettings settings;
        c.change(settings);
        EXPECT_EQ(settings.valid(), c.valid) << c.name;
    }
}

TEST(SpeechSettings, WritesRequiredKeysAndOnlyThePresentOptionalOnes) {
    EXPECT_EQ(
        writeJson(SpeechSettings{}.toJson()),
        R"({"enabled":true,"attackDB":6,"pitch":0.35,"timbre":0.4,"vowels":false,"vowelStrength":0.3,"settling":0.12})");
    SpeechSettings full;
    full.vowels = true;
    full.rise = 0.1f;
    full.swell = 2;
    full.swirl = 0.25f;
    full.punch = 0.5f;
    full.setIdleSpeed(0.75f);
    full.calibration = VoiceCalibration{-70, -50, -10, 80, 250};
    const auto back = SpeechSettings::fromJson(roundTrip(full.toJson()));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, full);
    EXPECT_EQ(back->idleSpeed(), 0.75f);
}

TEST(SpeechSettings, ReadsLenientlyOnlyWhereKeysAreOptional) {
    const char* base = R"({"enabled":true,"attackDB":6,"pitch":0.35,"timbre":0.4,"vowels":false,"settling":0.12)";
    EXPECT_FALSE(SpeechSettings::fromJson(parse((QByteArray(base) + "}").constData())));  // no vowelStrength

    const QByteArray complete = QByteArray(base) + R"(,"vowelStrength":0.3)";
    const auto withoutSwell = SpeechSettings::fromJson(parse((complete + "}").constData()));
    ASSERT_TRUE(withoutSwell);
    EXPECT_FALSE(withoutSwell->swell);
    EXPECT_EQ(withoutSwell->swellAmount(), 1.0f);
    EXPECT_EQ(withoutSwell->riseSettling(), 0.05f);
    EXPECT_EQ(withoutSwell->swirlAmount(), 0.5f);
    EXPECT_EQ(withoutSwell->punchAmount(), 1.0f);
    EXPECT_EQ(withoutSwell->idleSpeed(), 0.0f);

    const auto nulls = SpeechSettings::fromJson(parse((complete + R"(,"rise":null,"calibration":null})").constData()));
    ASSERT_TRUE(nulls);
    EXPECT_FALSE(nulls->rise);
    EXPECT_FALSE(nulls->calibration);
    EXPECT_FALSE(SpeechSettings::fromJson(
        parse((complete + R"(,"calibration":{"noiseFloor":-65,"loudnessLow":-55,"loudnessHigh":-12,"pitchLow":100}})")
                  .constData())));
}
