#include "audio/activity_gate.h"

#include <algorithm>
#include <cmath>

namespace quillora {

void ActivityGate::update(float raw, float smoothed, float dt) {
    segmentMin = std::min(smoothed, segmentMin);
    segmentTime += dt;
    if (segmentTime >= 0.25f) {
        if (minima.size() == maximumMinima) minima.erase(minima.begin());
        minima.push_back(segmentMin);
        segmentMin = std::numeric_limits<float>::infinity();
        segmentTime = 0;
    }
    if (!minima.empty()) {
        float target = std::min(segmentMin, *std::min_element(minima.begin(), minima.end()));
        target = std::isnan(target) ? -15.0f : std::clamp(target, -100.0f, -15.0f);
        const float constant = target > floor ? 0.5f : 0.3f;
        floor += (target - floor) * (1 - std::exp(-dt / constant));
    }
    if (!active) {
        if (raw > floor + 10) {
            active = true;
            below = 0;
        }
    } else if (smoothed < floor + 6) {
        below += dt;
        if (below >= 0.12f) {
            active = false;
            below = 0;
        }
    } else {
        below = 0;
    }
}

}  // namespace quillora
