#include "desktop/sound/audio_system.h"

#include "audio/capture_writer.h"
#include "desktop/sound/pulse_audio_devices.h"
#include "support/pulse_suite.h"
#include "support/temp_folder.h"

#include <sndfile.h>

#include <cmath>
#include <csignal>

namespace quillora {
namespace {

using Opened = std::expected<AudioSystem::Unit, MicrophoneError>;

class AudioSystemTest : public test::PulseSuite {
protected:
    // Hands out receivers for the unit's format and keeps the last one's inboxes.
    MicrophoneUnit::ReceiverFactory receivers() {
        return [this](const AudioFormat& format) {
            auto receiver = std::make_unique<CaptureReceiver>(format.sampleRate, format.channelCount, false);
            recording = receiver->recordingInbox();
            analysis = receiver->analysisInbox();
            return receiver;
        };
    }

    AudioSystem::Unit openAndStart(AudioSystem& system, const QString& uid) {
        Opened opened = await(system.open(uid, receivers()));
        EXPECT_TRUE(opened.has_value());
        if (!opened) return nullptr;
        const auto started = await(system.start(*opened));
        EXPECT_TRUE(started.has_value());
        return *opened;
    }

    std::shared_ptr<RecordingInbox> recording;
    std::shared_ptr<PCMInbox> analysis;
};

// What a listener was handed; shared with the callback, which may be called after the test.
struct Publications {
    std::shared_ptr<std::vector<AudioDevices>> handed = std::make_shared<std::vector<AudioDevices>>();
    std::vector<AudioDevices>& lists = *handed;
    AudioSystem::Publish callback() {
        return [handed = handed](const AudioDevices& devices) { handed->push_back(devices); };
    }
    [[nodiscard]] bool lastLists(const QString& id) const {
        return !lists.empty() && lists.back().microphone(id).has_value();
    }
};

TEST_F(AudioSystemTest, PublishesTheListOnceThenEveryChangeAsDevicesComeAndGo) {
    auto system = AudioSystem::create();
    Publications published;
    system->listen(published.callback());
    ASSERT_TRUE(eventually([&] { return !published.lists.empty(); }));
    EXPECT_TRUE(published.lastLists("speech"));
    EXPECT_EQ(published.lists.back().defaultID, std::optional<QString>("speech"));
    QCoreApplication::processEvents();
    QThread::msleep(200);
    QCoreApplication::processEvents();
    EXPECT_EQ(published.lists.size(), 1u) << "an unchanged list is published once";

    const auto module = pulse->loadModule("module-null-source", {"source_name=arriving"});
    ASSERT_TRUE(module);
    EXPECT_TRUE(eventually([&] { return published.lastLists("arriving"); }));
    ASSERT_TRUE(pulse->unloadModule(*module));
    EXPECT_TRUE(eventually([&] { return !published.lastLists("arriving"); }));

    const auto before = published.lists.size();
    ASSERT_TRUE(pulse->pactl({"set-source-volume", "speech", "30%"}));
    ASSERT_TRUE(eventually([&] { return published.lists.size() > before; }));
    EXPECT_NEAR(published.lists.back().microphone("speech")->volume.value_or(-1), 0.3f, 0.01f);
    EXPECT_TRUE(system->isHealthy());
    ASSERT_TRUE(pulse->pactl({"set-source-volume", "speech", "100%"}));
}

TEST_F(AudioSystemTest, OpeningAMicrophoneThatIsNotConnectedFailsWithTheServersStatus) {
    auto system = AudioSystem::create();
    const Opened opened = await(system->open("gone-away", receivers()));
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), MicrophoneError(CoreAudioError{PA_ERR_NOENTITY}));
    EXPECT_FALSE(recording) << "no receiver is made for a device that isn't there";
}

TEST_F(AudioSystemTest, ASourceTooSlowForSpeechIsRefusedWithItsRate) {
    const auto module = pulse->loadModule("module-null-source", {"source_name=telephone", "rate=8000"});
    ASSERT_TRUE(module);
    auto system = AudioSystem::create();
    const Opened opened = await(system->open("telephone", receivers()));
    ASSERT_FALSE(opened);
    const auto* error = std::get_if<RecordingError>(&opened.error());
    ASSERT_TRUE(error);
    EXPECT_EQ(*error, RecordingError::unsupportedFormat(8000));
    EXPECT_EQ(error->errorDescription(),
              "This microphone records at 8000 Hz, too low for speech. Choose another microphone in Settings.");
    EXPECT_FALSE(recording);
    EXPECT_TRUE(pulse->unloadModule(*module));
}

TEST_F(AudioSystemTest, RecordsSpokenWordsIntoASixteenKilohertzRecordingOfTheirLength) {
    const auto speech = test::PulseFixture::speech("Please record this sentence through the microphone.");
    ASSERT_GT(speech.size(), 22050u);
    const double spoken = double(speech.size()) / test::PulseFixture::speechRate;

    auto system = AudioSystem::create();
    const auto unit = openAndStart(*system, "speech");
    ASSERT_TRUE(unit);
    EXPECT_EQ(unit->format(), (AudioFormat{22050, 1}));

    test::TempFolder folder;
    const QString path = folder.filePath("speech.wav");
    CaptureWriter::Options options;
    options.rate = unit->format().sampleRate;
    options.path = path;
    options.channels = unit->format().channelCount;
    options.inbox = recording;
    auto writer = CaptureWriter::create(std::move(options));
    ASSERT_TRUE(writer) << writer.error().toStdString();

    pulse->feed(speech).join();  // returns once everything is written at speaking pace
    const auto expectedFrames = static_cast<std::int64_t>(speech.size());
    EXPECT_TRUE(eventually([&] { return recording->frames() >= expectedFrames; }, 5000))
        << recording->frames() << " of " << expectedFrames;
    await(system->dispose(unit));
    EXPECT_TRUE(unit->disposed());
    const CaptureResult result = await((*writer)->finish());
    EXPECT_FALSE(result.error) << result.error->toStdString();
    EXPECT_NEAR(result.duration, spoken, 0.05);

    SF_INFO info{};
    SNDFILE* file = sf_open(path.toUtf8().constData(), SFM_READ, &info);
    ASSERT_TRUE(file);
    std::vector<float> samples(static_cast<std::size_t>(info.frames));
    sf_readf_float(file, samples.data(), info.frames);
    sf_close(file);
    EXPECT_EQ(info.samplerate, 16000);
    EXPECT_EQ(info.channels, 1);
    EXPECT_NEAR(double(info.frames) / 16000, spoken, 0.05);
    double energy = 0;
    for (float sample : samples) energy += double(sample) * sample;
    EXPECT_GT(std::sqrt(energy / std::max<std::size_t>(samples.size(), 1)), 0.02) << "the speech was heard";
}

TEST_F(AudioSystemTest, ASourceWithALongBufferStillFeedsTheAnalysisInSlicesThatFit) {
    auto system = AudioSystem::create();
    const auto unit = openAndStart(*system, "quiet");  // a null source buffers two seconds
    ASSERT_TRUE(unit);
    EXPECT_EQ(unit->capacity(), MicrophoneUnit::maximumCapacity);
    std::size_t analysed = 0;
    EXPECT_TRUE(eventually(
        [&] {
            analysed += analysis->drainPacket().samples.size();
            return analysed >= 44100 / 2;
        },
        5000))
        << analysed;
    await(system->dispose(unit));
}

TEST_F(AudioSystemTest, UnloadingTheMicrophoneDuringACaptureIsPublishedAndTheRecordingStops) {
    const auto module = pulse->loadModule("module-null-source", {"source_name=unplugged"});
    ASSERT_TRUE(module);
    auto system = AudioSystem::create();
    Publications published;
    system->listen(published.callback());
    ASSERT_TRUE(eventually([&] { return published.lastLists("unplugged"); }));

    const auto unit = openAndStart(*system, "unplugged");
    ASSERT_TRUE(unit);
    ASSERT_TRUE(eventually([&] { return recording->frames() > 0; }));
    ASSERT_TRUE(pulse->unloadModule(*module));
    EXPECT_TRUE(eventually([&] { return !published.lastLists("unplugged"); }));
    const auto frames = recording->frames();
    QThread::msleep(200);
    EXPECT_EQ(recording->frames(), frames) << "nothing arrives from a source that is gone";

    await(system->dispose(unit));
    await(system->dispose(unit));  // a second dispose tears nothing down
    EXPECT_TRUE(unit->disposed());
}

TEST_F(AudioSystemTest, AServerThatStopsAnsweringFailsOpensWithNotRespondingUntilTheHungStepReturns) {
    auto system =
        AudioSystem::create(std::make_shared<PulseAudioDevices>(), std::chrono::milliseconds(300), UptimeClock());
    Publications published;
    system->listen(published.callback());
    ASSERT_TRUE(eventually([&] { return !published.lists.empty(); }));

    ASSERT_EQ(::kill(static_cast<pid_t>(pulse->daemonPid()), SIGSTOP), 0);
    const Opened hung = await(system->open("speech", receivers()));
    EXPECT_FALSE(system->isHealthy());
    const Opened refused = await(system->open("speech", receivers()));
    ASSERT_EQ(::kill(static_cast<pid_t>(pulse->daemonPid()), SIGCONT), 0);
    ASSERT_FALSE(hung);
    EXPECT_EQ(hung.error(), MicrophoneError(RecordingError::notResponding()));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), MicrophoneError(RecordingError::notResponding()));

    EXPECT_TRUE(eventually([&] { return system->isHealthy(); })) << "the hung step returns once the server does";
    const Opened again = await(system->open("speech", receivers()));
    EXPECT_TRUE(again.has_value());
    if (again) await(system->dispose(*again));
}

}  // namespace
}  // namespace quillora
