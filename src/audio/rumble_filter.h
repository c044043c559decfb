#pragma once

#include "audio/audio_buffers.h"

#include <cstdint>
#include <vector>

namespace quillora {

// Second-order 80 Hz high-pass (Q = 1/√2) that removes rumble in place, one state per channel.
// The state carries over from slice to slice for the filter's whole life.
class RumbleFilter {
public:
    struct Coefficients {
        float b0, b1, b2, a1, a2;
    };

    RumbleFilter(double rate, int channels);

    // Filters the first `channels` buffers for `frames` samples each; a null buffer is skipped but
    // still uses up its state pair. Real-time safe.
    void process(AudioBufferList buffers, std::uint32_t frames);

    [[nodiscard]] const Coefficients& coefficients() const { return m_c; }
    [[nodiscard]] int channels() const { return m_channels; }

    // Computed in double precision, stored as Float32.
    [[nodiscard]] static Coefficients design(double rate);

private:
    Coefficients m_c;
    std::vector<float> m_state;  // s1, s2 per channel
    int m_channels;
};

}  // namespace quillora
