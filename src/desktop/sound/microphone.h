#pragma once

#include <QString>

#include <optional>
#include <vector>

namespace quillora {

// One input device. `id` is the device's stable identifier, kept as the user's choice.
struct Microphone {
    QString id;
    QString name;
    bool bluetooth = false;
    std::optional<float> volume;
    bool alive = true;
    bool operator==(const Microphone&) const = default;
};

namespace Microphones {
// An input volume below this counts as low.
inline constexpr float lowVolume = 0.5f;
}  // namespace Microphones

// The input a capture records from; `followsDefault` when it stands in for the system default.
struct MicrophoneInput {
    QString id;
    bool followsDefault = false;
    bool operator==(const MicrophoneInput&) const = default;
};

// One reading of the device list.
struct AudioDevices {
    std::vector<Microphone> microphones;
    std::optional<QString> defaultID;
    bool operator==(const AudioDevices&) const = default;

    [[nodiscard]] std::optional<Microphone> microphone(const QString& id) const;
    // The chosen microphone when listed, else the listed default, else nothing.
    [[nodiscard]] std::optional<Microphone> resolve(const std::optional<QString>& chosen) const;
};

}  // namespace quillora
