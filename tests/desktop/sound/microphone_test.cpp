#include "desktop/sound/microphone.h"

#include "desktop/sound/recording_error.h"

#include <gtest/gtest.h>

#include <limits>

using namespace quillora;

namespace {

Microphone mic(const QString& id) { return {id, id + " name", false, 0.8f, true}; }

}  // namespace

TEST(RecordingError, GivesTheUsersSentenceForEachCase) {
    struct Case {
        RecordingError error;
        const char* text;
    };
    const Case cases[] = {
        {RecordingError::deviceUnavailable(), "No microphone is connected."},
        {RecordingError::deviceUnavailable("USB Mic"),
         "USB Mic isn’t available. Reconnect it, or choose another microphone in Settings."},
        {RecordingError::unsupportedFormat(15999.9),
         "This microphone records at 15999 Hz, too low for speech. Choose another microphone in Settings."},
        {RecordingError::unsupportedFormat(8000),
         "This microphone records at 8000 Hz, too low for speech. Choose another microphone in Settings."},
        {RecordingError::unsupportedFormat(0),
         "This microphone’s audio format isn’t supported. Choose another microphone in Settings."},
        {RecordingError::unsupportedFormat(16000),
         "This microphone’s audio format isn’t supported. Choose another microphone in Settings."},
        {RecordingError::unsupportedFormat(std::numeric_limits<double>::quiet_NaN()),
         "This microphone’s audio format isn’t supported. Choose another microphone in Settings."},
        {RecordingError::micNotAuthorized(), "Quillora isn’t allowed to use the microphone. Allow it in Setup."},
        {RecordingError::alreadyRecording(), "Quillora is already recording."},
        {RecordingError::notResponding(), "The microphone didn’t respond. Reconnect it, or quit and reopen Quillora."},
    };
    for (const auto& c : cases) EXPECT_EQ(c.error.errorDescription(), QString::fromUtf8(c.text));
}

TEST(RecordingError, ComparesCaseAndPayload) {
    EXPECT_EQ(RecordingError::deviceUnavailable("A"), RecordingError::deviceUnavailable("A"));
    EXPECT_NE(RecordingError::deviceUnavailable("A"), RecordingError::deviceUnavailable());
    EXPECT_NE(RecordingError::deviceUnavailable(), RecordingError::notResponding());
    EXPECT_EQ(RecordingError::unsupportedFormat(8000), RecordingError::unsupportedFormat(8000));
    EXPECT_NE(RecordingError::unsupportedFormat(8000), RecordingError::unsupportedFormat(8000.5));
}

TEST(AudioDevices, ResolvesTheChoiceThenTheListedDefault) {
    const AudioDevices devices{{mic("a"), mic("b")}, QString("b")};
    EXPECT_EQ(devices.resolve(QString("a"))->id, "a");
    EXPECT_EQ(devices.resolve(QString("gone"))->id, "b");  // the chosen one left the list
    EXPECT_EQ(devices.resolve(std::nullopt)->id, "b");
    EXPECT_FALSE((AudioDevices{{mic("a")}, QString("unlisted")}.resolve(std::nullopt)));
    EXPECT_FALSE((AudioDevices{{mic("a")}, std::nullopt}.resolve(std::nullopt)));
    EXPECT_EQ((AudioDevices{{mic("a")}, std::nullopt}.resolve(QString("a")))->id, "a");
    EXPECT_EQ(devices.microphone("b")->name, "b name");
    EXPECT_FALSE(devices.microphone("c"));
}

TEST(AudioDevices, ReadingsDifferWhenOneMicrophoneChangesItsStateOrVolume) {
    const AudioDevices before{{mic("a"), mic("b")}, QString("a")};
    auto dead = before;
    dead.microphones[1].alive = false;
    auto quieter = before;
    quieter.microphones[0].volume = 0.3f;
    auto unknownVolume = before;
    unknownVolume.microphones[0].volume.reset();
    EXPECT_EQ(before, AudioDevices(before));
    EXPECT_NE(before, dead);
    EXPECT_NE(before, quieter);
    EXPECT_NE(before, unknownVolume);
    EXPECT_LT(*quieter.microphones[0].volume, Microphones::lowVolume);
}
