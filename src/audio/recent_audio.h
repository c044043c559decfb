#pragma once

#include <cstdint>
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

    // The samples appended after the first `from` ever appended, as far as they are still held.
    struct Since {
        std::vector<float> samples;
        std::uint64_t total = 0;  // samples ever appended
        bool complete = true;     // false when some after `from` are no longer held
    };
    [[nodiscard]] Since since(std::uint64_t from) const;

private:
    mutable std::mutex m_lock;
    std::vector<float> m_ring;
    std::size_t m_head = 0;
    std::size_t m_count = 0;
    std::uint64_t m_total = 0;
};

}  // namespace quillora
