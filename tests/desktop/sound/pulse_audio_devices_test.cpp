#include "desktop/sound/pulse_audio_devices.h"

#include "support/pulse_suite.h"

#include <QStringList>

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

namespace quillora {
namespace {

using test::PulseFixture;

class PulseAudioDevicesTest : public test::PulseSuite {};

std::optional<Microphone> listed(const AudioDevices& devices, const QString& id) { return devices.microphone(id); }

TEST_F(PulseAudioDevicesTest, ListsSourcesByNameWithTheirDescriptionsAndHidesMonitors) {
    const auto bluetooth = pulse->loadModule(
        "module-remap-source", {"source_name=headset", "master=quiet", "source_properties=device.bus=bluetooth"});
    ASSERT_TRUE(bluetooth);

    PulseAudioDevices source;
    const AudioDevices devices = source.read();
    QStringList ids;
    for (const auto& microphone : devices.microphones) ids << microphone.id;
    EXPECT_TRUE(ids.contains("quiet")) << ids.join(',').toStdString();
    EXPECT_TRUE(ids.contains("speech"));
    EXPECT_FALSE(ids.contains("speakers.monitor")) << "the output's monitor is not a microphone";

    const auto speech = listed(devices, "speech");
    ASSERT_TRUE(speech);
    EXPECT_EQ(speech->name, "Speech");
    EXPECT_FALSE(speech->bluetooth);
    EXPECT_TRUE(speech->alive);
    ASSERT_TRUE(speech->volume);
    EXPECT_FLOAT_EQ(*speech->volume, 1.0f);

    const auto headset = listed(devices, "headset");
    ASSERT_TRUE(headset);
    EXPECT_TRUE(headset->bluetooth) << "transport comes from the device.bus property";
    EXPECT_FALSE(headset->name.isEmpty());

    EXPECT_TRUE(pulse->unloadModule(*bluetooth));
    EXPECT_FALSE(listed(source.read(), "headset"));
}

TEST_F(PulseAudioDevicesTest, ReportsTheServersDefaultSourceEvenWhenItIsNotAMicrophone) {
    PulseAudioDevices source;
    for (const char* name : {"quiet", "speakers.monitor", "speech"}) {
        ASSERT_TRUE(pulse->pactl({"set-default-source", name}));
        EXPECT_EQ(source.read().defaultID, std::optional<QString>(name));
    }
}

TEST_F(PulseAudioDevicesTest, VolumeIsTheChannelAverageCappedAtFullScale) {
    PulseAudioDevices source;
    struct Case {
        const char* set;
        float expected;
    };
    for (const Case& c : {Case{"40%", 0.4f}, Case{"150%", 1.0f}, Case{"0%", 0.0f}, Case{"100%", 1.0f}}) {
        ASSERT_TRUE(pulse->pactl({"set-source-volume", "quiet", c.set}));
        const auto quiet = source.read().microphone("quiet");
        ASSERT_TRUE(quiet && quiet->volume) << c.set;
        EXPECT_NEAR(*quiet->volume, c.expected, 0.01f) << c.set;
    }
}

TEST_F(PulseAudioDevicesTest, TranslatesNamesIntoCurrentDeviceIds) {
    PulseAudioDevices source;
    EXPECT_TRUE(source.deviceID("speech"));
    EXPECT_NE(source.deviceID("speech"), source.deviceID("quiet"));
    EXPECT_FALSE(source.deviceID("no-such-source"));
    EXPECT_FALSE(source.deviceID(""));
}

TEST_F(PulseAudioDevicesTest, ReportsDeviceDefaultVolumeAndAliveChangesOnTheGivenQueue) {
    PulseAudioDevices source;
    auto queue = std::make_shared<AudioDispatchQueue>("test-changes");
    // The queue's thread is never joined, so changes still queued when the test ends must find
    // what they write to alive.
    struct Changes {
        std::mutex lock;
        std::vector<AudioDeviceChange> list;
    };
    const auto changes = std::make_shared<Changes>();
    source.listen(queue, [changes](AudioDeviceChange change) {
        std::lock_guard guard(changes->lock);
        changes->list.push_back(change);
    });
    source.listen(queue, [](AudioDeviceChange) { ADD_FAILURE() << "a second listen must be ignored"; });
    const auto seen = [&](AudioDeviceChange change) {
        return eventually([&] {
            std::lock_guard guard(changes->lock);
            return std::ranges::find(changes->list, change) != changes->list.end();
        });
    };
    const auto clear = [&] {
        std::lock_guard guard(changes->lock);
        changes->list.clear();
    };

    (void)source.read();
    ASSERT_TRUE(pulse->pactl({"set-source-volume", "quiet", "70%"}));
    EXPECT_TRUE(seen(AudioDeviceChange::volume));

    ASSERT_TRUE(pulse->pactl({"set-default-source", "quiet"}));
    EXPECT_TRUE(seen(AudioDeviceChange::defaultInput));

    clear();
    const auto module = pulse->loadModule("module-null-source", {"source_name=passing"});
    ASSERT_TRUE(module);
    EXPECT_TRUE(seen(AudioDeviceChange::devices));

    const auto passing = source.deviceID("passing");
    ASSERT_TRUE(passing);
    source.watch(*passing);
    clear();
    ASSERT_TRUE(pulse->unloadModule(*module));
    EXPECT_TRUE(seen(AudioDeviceChange::devices));
    EXPECT_TRUE(seen(AudioDeviceChange::alive)) << "a watched source that leaves is reported";
    source.unwatch(*passing);
    ASSERT_TRUE(pulse->pactl({"set-default-source", "speech"}));
}

}  // namespace
}  // namespace quillora
