#pragma once

#include "audio/bounded_audio_queue.h"
#include "desktop/sound/microphone.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace quillora {

// What changed among the audio devices; it names no device.
enum class AudioDeviceChange { devices, defaultInput, volume, alive };

// How the audio system reaches the devices.
class AudioDeviceSource {
public:
    using Changed = std::function<void(AudioDeviceChange)>;

    virtual ~AudioDeviceSource() = default;
    // Only the first call has an effect; `changed` then runs on `queue` for good.
    virtual void listen(std::shared_ptr<AudioDispatchQueue> queue, Changed changed) = 0;
    // A fresh reading of the input devices and the default input.
    [[nodiscard]] virtual AudioDevices read() = 0;
    // Reports `alive` when the device leaves or its availability changes, until `unwatch`.
    virtual void watch(std::uint32_t device) = 0;
    virtual void unwatch(std::uint32_t device) = 0;
    // The current device id of a stable identifier, or none.
    [[nodiscard]] virtual std::optional<std::uint32_t> deviceID(const QString& uid) = 0;
};

}  // namespace quillora
