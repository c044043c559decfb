#include "app/capture/capture_model.h"

#include "audio/voice_calibration.h"
#include "desktop/sound/audio_system.h"
#include "foundation/defaults.h"
#include "support/async_test.h"
#include "support/pulse_suite.h"

#include <QSignalSpy>

#include <cmath>

namespace quillora {
namespace {

using Started = AudioCapturing::Started;

Started finished(QCoro::Task<Started> task) {
    std::optional<Started> result;
    EXPECT_TRUE(test::runTask(std::move(task), result).finished);
    return result.value_or(std::unexpected(CaptureCancelled{}));
}

Microphone microphone(const QString& id, bool alive = true) { return Microphone{id, id, false, 0.8f, alive}; }

// A model whose device list the test writes; nothing here reaches a sound server.
struct Offline {
    std::unique_ptr<Defaults> defaults = Defaults::inMemory();
    std::unique_ptr<CaptureModel> model;
    void open() { model = std::make_unique<CaptureModel>(*defaults, AudioSystem::create(), UptimeClock()); }
    void list(AudioDevices devices) {
        model->recorder().setDevices(std::move(devices));
        model->refreshMicrophones();
    }
};

TEST(CaptureModel, ClampsStoredMotionSettingsOnceAndStoresLaterAssignmentsAsGiven) {
    struct Case {
        std::optional<double> intensity, idle;
        double readIntensity, readIdle;
    };
    const Case cases[] = {
        {5, 3, 2, 1}, {-1, -0.5, 0, 0}, {std::nan(""), 0.3, 0, 0.3}, {std::nullopt, std::nullopt, 1, 0.02}};
    for (const auto& c : cases) {
        Offline offline;
        if (c.intensity) offline.defaults->set(CaptureModel::intensityKey, *c.intensity);
        if (c.idle) offline.defaults->set(CaptureModel::idleKey, *c.idle);
        offline.open();
        EXPECT_EQ(offline.model->motionIntensity(), c.readIntensity);
        EXPECT_EQ(offline.model->idleMotion(), c.readIdle);
        if (c.intensity)
            EXPECT_EQ(offline.defaults->doubleValue(CaptureModel::intensityKey), c.readIntensity);
        else
            EXPECT_FALSE(offline.defaults->contains(CaptureModel::intensityKey)) << "an absent setting stays absent";
    }
    Offline offline;
    offline.open();
    QSignalSpy changes(offline.model.get(), &CaptureModel::motionIntensityChanged);
    offline.model->setMotionIntensity(3);
    offline.model->setMotionIntensity(3);
    EXPECT_EQ(offline.defaults->doubleValue(CaptureModel::intensityKey), 3);
    EXPECT_EQ(changes.count(), 1);
}

TEST(CaptureModel, FallsBackToTheDefaultWhileTheChosenMicrophoneIsUnplugged) {
    Offline offline;
    offline.defaults->set(CaptureModel::microphoneKey, "usb");
    offline.open();
    offline.list(AudioDevices{{microphone("built-in")}, QString("built-in")});
    EXPECT_TRUE(offline.model->chosenMissing());
    EXPECT_EQ(offline.model->microphone()->id, "built-in");
    EXPECT_EQ(offline.model->input(), (MicrophoneInput{"built-in", true}));
    EXPECT_EQ(offline.model->inputVolume(), 0.8f);

    QSignalSpy missing(offline.model.get(), &CaptureModel::chosenMissingChanged);
    offline.list(AudioDevices{{microphone("built-in"), microphone("usb", false)}, QString("built-in")});
    EXPECT_FALSE(offline.model->chosenMissing());
    EXPECT_EQ(missing.count(), 1);
    EXPECT_EQ(offline.model->input(), (MicrophoneInput{"usb", false})) << "a dead listed device still resolves";

    offline.model->setChosenMicrophone(std::nullopt);
    EXPECT_FALSE(offline.defaults->contains(CaptureModel::microphoneKey));
    EXPECT_EQ(offline.model->input(), (MicrophoneInput{"built-in", true}));
}

TEST(CaptureModel, AStartWithoutAnyMicrophoneFailsAndGoesBackToIdle) {
    Offline offline;
    offline.open();
    std::vector<CaptureActivity> seen;
    QObject::connect(offline.model.get(), &CaptureModel::activityChanged,
                     [&] { seen.push_back(offline.model->activity()); });
    const Started started = finished(offline.model->start(CaptureActivity::microphoneTest(), std::nullopt));
    ASSERT_FALSE(started);
    EXPECT_EQ(errorDescription(started.error()), "No microphone is connected.");
    EXPECT_EQ(seen, (std::vector{CaptureActivity::microphoneTest(), CaptureActivity::idle()}));
}

TEST(CaptureModel, AMeterWithNothingRecordingReportsAStoppedMicrophoneUnlessATickStopsIt) {
    Offline offline;
    offline.open();
    QStringList messages;
    offline.model->startMeter([] {}, [&](const QString& message) { messages << message; }, [] {});
    ASSERT_TRUE(test::turnUntil([&] { return messages.size() >= 2; }));
    EXPECT_EQ(messages.first(), CaptureModel::stoppedText);

    messages.clear();
    int ticks = 0;
    offline.model->startMeter([&] { ++ticks, offline.model->stopMeter(); },
                              [&](const QString& message) { messages << message; }, [] {});
    EXPECT_FALSE(test::turnUntil([&] { return ticks > 1; }, 150));
    EXPECT_EQ(ticks, 1) << "a stopped meter ticks no more";
    EXPECT_TRUE(messages.isEmpty()) << "a tick that stops the meter reports nothing";
}

TEST(CaptureModel, AnalysisSettingsStartFromTheOrbAndTakeTheMicrophonesStoredCalibration) {
    Offline offline;
    offline.open();
    SpeechSettings orb;
    orb.attackDB = 5.077188f;
    orb.pitch = 0.99944496f;
    orb.timbre = 0.5551718f;
    orb.vowels = false;
    orb.vowelStrength = 0.90656465f;
    orb.settling = 0.12940045f;
    orb.idleMotion = 0.02f;
    EXPECT_EQ(offline.model->speechSettings(std::nullopt), orb);

    const VoiceCalibration stored{-70, -50, -10, 90, 280};
    VoiceCalibrations(*offline.defaults).save(stored, "usb");
    EXPECT_EQ(offline.model->speechSettings(MicrophoneInput{"usb", false}).calibration, stored);
    EXPECT_FALSE(offline.model->speechSettings(MicrophoneInput{"built-in", false}).calibration);
}

class CaptureModelTest : public test::PulseSuite {};

TEST_F(CaptureModelTest, TheMeterPublishesTheSecondsRecordedOnlyWhenTheWholeSecondChanges) {
    auto defaults = Defaults::inMemory();
    CaptureModel model(*defaults, AudioSystem::create(), UptimeClock());
    model.watchMicrophones();
    ASSERT_TRUE(eventually([&] { return model.microphone().has_value(); }));
    model.setChosenMicrophone(QString("quiet"));
    const auto dictation = CaptureActivity::dictation(QUuid::createUuid());
    ASSERT_TRUE(finished(model.start(dictation, std::nullopt)));
    EXPECT_EQ(model.activity(), dictation);

    std::vector<double> published;
    QObject::connect(&model, &CaptureModel::elapsedChanged, [&] { published.push_back(model.elapsed()); });
    int ticks = 0;
    QStringList stops;
    model.startMeter([&] { ++ticks; }, [&](const QString& message) { stops << message; }, [] {});
    EXPECT_TRUE(eventually([&] { return model.recorder().elapsed() >= 2.2; }, 8000));

    const Started second = finished(model.start(CaptureActivity::microphoneTest(), std::nullopt));
    ASSERT_FALSE(second);
    EXPECT_EQ(errorDescription(second.error()), "Quillora is already recording.");
    EXPECT_EQ(model.activity(), CaptureActivity::microphoneTest()) << "another owner's capture keeps going";
    EXPECT_TRUE(model.recorder().isRecording());
    model.stopMeter();
    model.setActivity(CaptureActivity::idle());
    await(model.recorder().stop());

    EXPECT_GT(ticks, 50);
    EXPECT_TRUE(stops.isEmpty()) << stops.join("; ").toStdString();
    ASSERT_EQ(published.size(), 2u);
    EXPECT_EQ(std::trunc(published[0]), 1);
    EXPECT_EQ(std::trunc(published[1]), 2);
    EXPECT_EQ(model.speechFeatures(), SpeechFeatures::quiet);
    EXPECT_EQ(model.level(), 0);
}

TEST_F(CaptureModelTest, UnpluggingTheMicrophoneDuringACaptureStopsItWithTheUsersSentence) {
    const auto module = pulse->loadModule("module-null-source", {"source_name=unplugged"});
    ASSERT_TRUE(module);
    auto defaults = Defaults::inMemory();
    CaptureModel model(*defaults, AudioSystem::create(), UptimeClock());
    model.watchMicrophones();
    model.setChosenMicrophone(QString("unplugged"));
    ASSERT_TRUE(eventually([&] { return !model.chosenMissing(); }));
    ASSERT_TRUE(finished(model.start(CaptureActivity::dictation(QUuid::createUuid()), std::nullopt)));
    QStringList stops;
    model.startMeter([] {}, [&](const QString& message) { stops << message; }, [] {});
    ASSERT_TRUE(eventually([&] { return model.recorder().elapsed() > 0.1; }));
    EXPECT_TRUE(stops.isEmpty());

    ASSERT_TRUE(pulse->unloadModule(*module));
    EXPECT_TRUE(eventually([&] { return !stops.isEmpty(); }));
    EXPECT_EQ(stops.value(0), "The microphone changed or disconnected.");
    EXPECT_TRUE(model.chosenMissing());
    model.stopMeter();
    await(model.recorder().stop());
}

}  // namespace
}  // namespace quillora
