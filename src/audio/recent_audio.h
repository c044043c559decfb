#pragma once

#include <mutex>
#include <span>
#include <vector>

namespace quillora {

// The last 15 s of converted 16 kHz mono audio, appended by the capture writer and copied for live
// previews.
class RecentAudio {
public:
    static constexpr std::size_t capacity = 240000;

    RecentAudio();

    void append(std::span<const float> samples);
    // The held samples, oldest first.
    [[nodiscard]] std::vector<float> snapshot() const;

private:
    mutable std::mutex m_lock;
    std::vector<float> m_ring;
    std::size_t m_head = 0;
    std::size_t m_count = 0;
};

}  // namespace quillora
