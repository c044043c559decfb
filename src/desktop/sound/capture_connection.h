#pragma once

#include "desktop/sound/pulse_context.h"

#include <memory>

namespace quillora {

// The connection to the sound server that the microphone's record streams share. Making one costs
// a loop thread, the server's handshake and a shared-memory pool; paid once ahead of the first press
// rather than at every press. A connection the server dropped is made again on the next use.
class CaptureConnection {
public:
    // Connects now unless connected; the audio queue calls it as it starts listening to the devices.
    static void prepare(PulseContext::Duration timeout);
    // The kept connection, made first when there is none or it was lost.
    [[nodiscard]] static std::expected<std::shared_ptr<PulseContext>, CoreAudioError> get(
        PulseContext::Duration timeout);
};

}  // namespace quillora
