#include "desktop/sound/audio_recorder.h"

#include "support/async_test.h"
#include "support/pulse_suite.h"
#include "support/temp_folder.h"
#include "support/wav_probe.h"

#include <chrono>
#include <thread>

namespace quillora {
namespace {

using Started = AudioRecorder::Started;

class AudioRecorderTest : public test::PulseSuite {
protected:
    static AudioRecorder::Request request(const QString& device, std::optional<QString> path = std::nullopt) {
        AudioRecorder::Request request;
        request.path = std::move(path);
        request.input = MicrophoneInput{device, false};
        request.id = QUuid::createUuid();
        request.purpose = CapturePurpose::dictation;
        return request;
    }

    static Started finished(QCoro::Task<Started> task) {
        std::optional<Started> result;
        EXPECT_TRUE(test::runTask(std::move(task), result).finished);
        return result.value_or(std::unexpected(CaptureCancelled{}));
    }

    static QString text(const Started& started) { return started ? QString() : errorDescription(started.error()); }
};

TEST_F(AudioRecorderTest, RecordsSpokenWordsIntoANonSilentSixteenKilohertzMonoFileWhileAnalysingThem) {
    const auto speech = test::PulseFixture::speech("Please record this sentence through the microphone.");
    const double spoken = double(speech.size()) / test::PulseFixture::speechRate;
    test::TempFolder folder;
    const QString path = folder.filePath("dictation.wav");
    AudioRecorder recorder(AudioSystem::create());

    const Started started = finished(recorder.start(request("speech", path)));
    ASSERT_TRUE(started) << text(started).toStdString();
    EXPECT_TRUE(recorder.isRecording());
    EXPECT_TRUE(recorder.ownership().identity());

    auto feeding = pulse->feed(speech);
    bool analysed = false;
    EXPECT_TRUE(eventually(
        [&] {
            analysed = analysed || recorder.features().audio.level > 0;
            return recorder.elapsed() >= spoken - 0.01;
        },
        15000))
        << recorder.elapsed() << " of " << spoken << " s";
    feeding.join();
    EXPECT_TRUE(analysed) << "the live analysis heard the voice";
    EXPECT_FALSE(recorder.snapshot().empty());

    const auto closing = recorder.stop();
    EXPECT_EQ(recorder.elapsed(), 0);
    EXPECT_TRUE(recorder.snapshot().empty());
    EXPECT_FALSE(recorder.error());
    const CaptureResult result = await(closing);
    EXPECT_FALSE(result.error);
    EXPECT_NEAR(result.duration, spoken, 0.05);
    EXPECT_EQ(result.gaps, 0);
    EXPECT_FALSE(recorder.ownership().identity()) << "the microphone is free once the file is finished";

    const auto probe = test::WavProbe::read(path);
    EXPECT_EQ(test::recordingHeaderProblem(probe), "");
    EXPECT_NEAR(probe.seconds(), spoken, 0.05);
    EXPECT_GT(probe.rms(), 0.02) << "the speech was recorded, not silence";
}

TEST_F(AudioRecorderTest, AStopDuringOpeningCancelsTheStartAndTheDeviceOpenedLateIsNeverKept) {
    AudioRecorder recorder(AudioSystem::create());
    auto opening = recorder.start(request("quiet"));
    EXPECT_TRUE(recorder.hasCapture());
    EXPECT_FALSE(recorder.isRecording());
    EXPECT_EQ(text(finished(recorder.start(request("quiet")))), "Quillora is already recording.");

    const auto closing = recorder.stop();
    const Started overtaken = finished(std::move(opening));
    ASSERT_FALSE(overtaken);
    EXPECT_TRUE(isCancellation(overtaken.error()));
    EXPECT_EQ(errorDescription(overtaken.error()), "") << "a cancellation tells the user nothing";
    EXPECT_FALSE(recorder.isRecording());
    EXPECT_FALSE(recorder.hasCapture());
    const CaptureResult nothing = await(closing);
    EXPECT_EQ(nothing.duration, 0);
    EXPECT_EQ(nothing.gaps, 0);
    EXPECT_FALSE(nothing.error);

    // Until the next start every stop hands out the finished job.
    EXPECT_EQ(recorder.stop().result().duration, 0);
    ASSERT_TRUE(finished(recorder.start(request("quiet"))));
    EXPECT_TRUE(recorder.isRecording());

    // The microphone is taken exactly until the stop job has closed the file. A device whose
    // connection stays open closes so quickly that the job may be done before stop returns.
    const auto stopping = recorder.stop();
    if (stopping.isFinished()) {
        ASSERT_TRUE(finished(recorder.start(request("quiet"))));
        await(recorder.stop());
    } else {
        EXPECT_EQ(text(finished(recorder.start(request("quiet")))), "Quillora is already recording.")
            << "the microphone stays taken until the stop job has closed the file";
    }
    await(stopping);
    ASSERT_TRUE(finished(recorder.start(request("quiet"))));
    await(recorder.stop());
}

// The microphone starts as soon as it is open, not at the main thread's next turn: a main thread held
// up right after the press (the indicator's first show did that at every launch) loses no audio.
TEST_F(AudioRecorderTest, AMainThreadHeldUpAfterTheStartLosesNoAudio) {
    using Clock = std::chrono::steady_clock;
    test::TempFolder folder;
    AudioRecorder recorder(AudioSystem::create());
    const auto pressed = Clock::now();
    auto starting = recorder.start(request("quiet", folder.filePath("dictation.wav")));
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    const Started started = finished(std::move(starting));
    ASSERT_TRUE(started) << text(started).toStdString();
    ASSERT_TRUE(eventually([&] { return recorder.elapsed() >= 1.0; }, 15000));
    const double held = std::chrono::duration<double>(Clock::now() - pressed).count();
    const CaptureResult result = await(recorder.stop());
    EXPECT_FALSE(result.error);
    EXPECT_LT(held - result.duration, 0.25) << "held " << held << " s, recorded " << result.duration << " s";
}

TEST_F(AudioRecorderTest, ATimeLimitCallsBackOnlyWhileItsCaptureStillRecords) {
    AudioRecorder recorder(AudioSystem::create());
    int reached = 0;
    auto limited = request("quiet");
    limited.limit = 0.1;
    limited.atLimit = [&] { ++reached; };
    ASSERT_TRUE(finished(recorder.start(std::move(limited))));
    EXPECT_TRUE(eventually([&] { return reached > 0; }));

    // Limits reached now queue up for the main thread, which only sees them after the stop.
    QThread::msleep(300);
    const auto closing = recorder.stop();
    const int before = reached;
    await(closing);
    QThread::msleep(100);
    QCoreApplication::processEvents();
    EXPECT_EQ(reached, before) << "a stopped capture's limit ends nothing";
}

TEST_F(AudioRecorderTest, StartFailuresNameTheListedMicrophoneAndCheckBusyBeforePermission) {
    bool allowed = true;
    AudioRecorder recorder(AudioSystem::create(), MicrophoneAuthorization([&] { return allowed; }));
    EXPECT_EQ(text(finished(recorder.start(request("gone-away")))), "No microphone is connected.");
    recorder.setDevices(AudioDevices{{Microphone{"gone-away", "Desk USB Mic", false, std::nullopt, true}}, {}});
    await(recorder.stop());
    EXPECT_EQ(text(finished(recorder.start(request("gone-away")))),
              "Desk USB Mic isn’t available. Reconnect it, or choose another microphone in Settings.");
    await(recorder.stop());
    EXPECT_FALSE(recorder.ownership().identity()) << "a failed start frees the microphone again";

    allowed = false;
    EXPECT_EQ(text(finished(recorder.start(request("gone-away")))),
              "Quillora isn’t allowed to use the microphone. Allow it in Setup.");
    allowed = true;
    ASSERT_TRUE(finished(recorder.start(request("quiet"))));
    allowed = false;
    EXPECT_EQ(text(finished(recorder.start(request("quiet")))), "Quillora is already recording.");
    await(recorder.stop());
}

TEST_F(AudioRecorderTest, AMicrophoneFollowingTheDefaultChangesWhenTheDefaultMovesEvenIfItStillWorks) {
    AudioRecorder recorder(AudioSystem::create());
    EXPECT_FALSE(recorder.microphoneChanged()) << "nothing was started yet";
    const Microphone speech{"speech", "Speech", false, 1.0f, true};
    const Microphone quiet{"quiet", "Quiet", false, 1.0f, true};
    recorder.setDevices(AudioDevices{{speech, quiet}, QString("speech")});
    auto following = request("speech");
    following.input.followsDefault = true;
    ASSERT_TRUE(finished(recorder.start(std::move(following))));
    EXPECT_FALSE(recorder.microphoneChanged());

    recorder.setDevices(AudioDevices{{speech, quiet}, QString("quiet")});
    EXPECT_TRUE(recorder.microphoneChanged());
    recorder.setDevices(AudioDevices{{quiet}, QString("speech")});
    EXPECT_TRUE(recorder.microphoneChanged()) << "no longer listed";
    Microphone dead = speech;
    dead.alive = false;
    recorder.setDevices(AudioDevices{{dead, quiet}, QString("speech")});
    EXPECT_TRUE(recorder.microphoneChanged()) << "listed but not alive";
    await(recorder.stop());
}

}  // namespace
}  // namespace quillora
