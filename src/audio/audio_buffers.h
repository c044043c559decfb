#pragma once

#include <cstdint>
#include <span>

namespace quillora {

// One buffer of Float32 samples as the input unit renders it: either one channel, or every
// channel interleaved. `byteSize` is what the renderer filled.
struct AudioBuffer {
    std::uint32_t channels = 1;
    std::uint32_t byteSize = 0;
    float* data = nullptr;
};

// A slice's buffers: one per channel, or a single interleaved one.
using AudioBufferList = std::span<const AudioBuffer>;

// When a slice was captured. Bit 0 of `flags` says `sampleTime` is valid, bit 1 `hostTime`.
struct AudioTimeStamp {
    static constexpr std::uint32_t sampleTimeValid = 1u << 0;
    static constexpr std::uint32_t hostTimeValid = 1u << 1;

    double sampleTime = 0;
    std::uint64_t hostTime = 0;
    std::uint32_t flags = 0;
};

}  // namespace quillora
