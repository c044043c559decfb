#pragma once

#include "audio/speech_settings.h"

#include <QJsonValue>

#include <optional>

namespace quillora {

// How the orb answers the voice. Only its speech settings are read so far: they tune the live
// voice analysis of every capture.
struct AudioResponse {
    std::optional<SpeechSettings> speech;
    bool operator==(const AudioResponse&) const = default;
};

// The orb's tuning values, of which the built-in one is `pearl()`.
struct PearlConfiguration {
    std::optional<AudioResponse> audio;
    bool operator==(const PearlConfiguration&) const = default;

    // Decoded once, on first use, from the text built into the program.
    [[nodiscard]] static const PearlConfiguration& pearl();
    [[nodiscard]] static std::optional<PearlConfiguration> fromJson(const QJsonValue& json);
};

}  // namespace quillora
