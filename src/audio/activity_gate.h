#pragma once

#include <limits>
#include <vector>

namespace quillora {

// The speech/no-speech decision over 5 ms level blocks, with a noise floor that follows the minima
// of the last 2 s.
struct ActivityGate {
    static constexpr std::size_t maximumMinima = 8;

    float floor = -65;
    bool active = false;
    float below = 0;
    std::vector<float> minima;
    float segmentMin = std::numeric_limits<float>::infinity();
    float segmentTime = 0;

    // Levels in dBFS, `dt` in seconds.
    void update(float raw, float smoothed, float dt);
};

}  // namespace quillora
