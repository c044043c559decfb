#include "app/capture/microphone_check.h"

#include "app/capture/capture_model.h"
#include "desktop/sound/audio_system.h"
#include "foundation/defaults.h"
#include "support/pulse_suite.h"

namespace quillora {
namespace {

class MicrophoneCheckTest : public test::PulseSuite {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(test::PulseSuite::SetUp());
        model = std::make_unique<CaptureModel>(*defaults, AudioSystem::create(), UptimeClock());
        model->watchMicrophones();
        model->setChosenMicrophone(QString("quiet"));
        ASSERT_TRUE(eventually([&] { return !model->chosenMissing(); }));
        check = std::make_unique<MicrophoneCheck>(*model, UptimeClock());
    }
    void TearDown() override {
        await(model->recorder().stop());
        check.reset();
        model.reset();
    }
    [[nodiscard]] bool closed() const { return !check->closing() && !model->recorder().ownership().identity(); }

    std::unique_ptr<Defaults> defaults = Defaults::inMemory();
    std::unique_ptr<CaptureModel> model;
    std::unique_ptr<MicrophoneCheck> check;
};

TEST(MicrophoneCheck, ATestWithoutAMicrophoneSaysWhyItCouldNotStart) {
    auto defaults = Defaults::inMemory();
    CaptureModel model(*defaults, AudioSystem::create(), UptimeClock());
    MicrophoneCheck check(model, UptimeClock());
    check.startTest();
    ASSERT_TRUE(test::turnUntil([&] { return check.microphoneNote().has_value(); }));
    EXPECT_EQ(check.microphoneNote(), "The test couldn’t start: No microphone is connected.");
    EXPECT_EQ(model.activity(), CaptureActivity::idle());
    EXPECT_TRUE(test::turnUntil([&] { return !check.closing(); }));
}

TEST_F(MicrophoneCheckTest, StoppingTheTestLeavesARunningCalibrationAlone) {
    check->startCalibration();
    ASSERT_TRUE(eventually([&] { return check->calibration().stage() == CalibrationSession::Stage::room; }));
    ASSERT_TRUE(model->recorder().ownership().identity());
    EXPECT_EQ(model->recorder().ownership().identity()->purpose, CapturePurpose::calibration);
    check->stopTest();
    EXPECT_EQ(model->activity(), CaptureActivity::calibration());
    EXPECT_TRUE(model->recorder().isRecording());
    EXPECT_FALSE(check->closing());
    EXPECT_TRUE(eventually([&] { return check->calibration().elapsed() > 0.2; }))
        << "the calibration still hears the microphone";

    check->stopCalibration();
    EXPECT_EQ(model->activity(), CaptureActivity::idle());
    EXPECT_EQ(check->calibration().stage(), CalibrationSession::Stage::idle);
    // A sound server that disposes of the stream before the stop is awaited has closed it already.
    EXPECT_TRUE(check->closing() || !model->recorder().ownership().identity())
        << "the check counts as closing while its capture holds the microphone";
    EXPECT_TRUE(eventually([&] { return closed(); }));
    EXPECT_FALSE(check->calibrationNote()) << "an outside stop writes no note";
}

TEST_F(MicrophoneCheckTest, AMicrophoneThatStopsSendingAudioEndsTheTestWithANote) {
    check->startTest();
    ASSERT_TRUE(eventually([&] { return model->speechFeatures().captureTime > 0; }));
    ASSERT_TRUE(pulse->pactl({"suspend-source", "quiet", "1"}));
    EXPECT_TRUE(eventually([&] { return check->microphoneNote().has_value(); }, 6000));
    ASSERT_TRUE(pulse->pactl({"suspend-source", "quiet", "0"}));
    EXPECT_EQ(check->microphoneNote(), MicrophoneCheck::stalledText);
    EXPECT_EQ(model->activity(), CaptureActivity::idle());
    EXPECT_TRUE(eventually([&] { return closed(); }));
}

}  // namespace
}  // namespace quillora
