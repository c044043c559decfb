#pragma once

#include "app/capture/audio_capturing.h"
#include "audio/speech_settings.h"
#include "desktop/sound/microphone.h"

#include <optional>

namespace quillora {

class AudioRecorder;
class Defaults;

// What the microphone check needs of the capture model besides the capture service.
class CheckedMicrophone : public AudioCapturing {
public:
    // What the next capture opens.
    [[nodiscard]] virtual std::optional<MicrophoneInput> input() const = 0;
    [[nodiscard]] virtual Defaults& defaults() const = 0;
    [[nodiscard]] virtual AudioRecorder& recorder() = 0;
    // The smoothed voice level the test shows.
    [[nodiscard]] virtual double level() const = 0;

    // The analysis settings for a capture from that microphone, its calibration included.
    [[nodiscard]] virtual SpeechSettings speechSettings(const std::optional<MicrophoneInput>& input) const = 0;
};

}  // namespace quillora
