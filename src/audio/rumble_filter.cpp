#include "audio/rumble_filter.h"

#include <cmath>

namespace quillora {

RumbleFilter::Coefficients RumbleFilter::design(double rate) {
    const double w0 = 502.6548245743669 / rate;  // 2π × 80 Hz
    const double alpha = std::sin(w0) / std::sqrt(2.0);
    const double a0 = 1.0 + alpha;
    const double c = std::cos(w0);
    return {static_cast<float>((1.0 + c) / 2.0 / a0), static_cast<float>(-(1.0 + c) / a0),
            static_cast<float>((1.0 + c) / 2.0 / a0), static_cast<float>(-2.0 * c / a0),
            static_cast<float>((1.0 - alpha) / a0)};
}

RumbleFilter::RumbleFilter(double rate, int channels)
    : m_c(design(rate)),
      m_state(static_cast<std::size_t>(2 * std::max(channels, 0)), 0.0f),
      m_channels(std::max(channels, 0)) {}

void RumbleFilter::process(AudioBufferList buffers, std::uint32_t frames) {
    const std::size_t count = std::min(buffers.size(), static_cast<std::size_t>(m_channels));
    for (std::size_t i = 0; i < count; ++i) {
        float* data = buffers[i].data;
        if (data == nullptr) continue;
        float s1 = m_state[2 * i];
        float s2 = m_state[2 * i + 1];
        const Coefficients c = m_c;
        for (std::uint32_t n = 0; n < frames; ++n) {
            // Transposed direct form II in Float32.
            const float x = data[n];
            const float y = s1 + c.b0 * x;
            s1 = s2 + (c.b1 * x - c.a1 * y);
            s2 = c.b2 * x - c.a2 * y;
            data[n] = y;
        }
        m_state[2 * i] = s1;
        m_state[2 * i + 1] = s2;
    }
}

}  // namespace quillora
