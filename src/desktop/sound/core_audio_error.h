#pragma once

#include <cstdint>

namespace quillora {

// A failing sound-server step, its status carried unchanged (a PulseAudio PA_ERR_* code). It has
// no user text of its own: the recorder shows it as an unavailable device.
struct CoreAudioError {
    std::int32_t status = 0;
    bool operator==(const CoreAudioError&) const = default;
};

}  // namespace quillora
