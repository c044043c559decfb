#pragma once

#include "support/wait_until.h"

#include <algorithm>
#include <functional>
#include <vector>

namespace quillora::test {

// Turns the event loop until `done` holds or the time-out passes; answers whether it held.
inline bool spinUntil(const std::function<bool()>& done, int timeoutMs = 10000) {
    return waitUntil(done, std::chrono::milliseconds(timeoutMs), QEventLoop::AllEvents, 1);
}

// The sample at fraction `p` of the sorted samples (0.5 the median), 0 without samples.
inline double percentile(std::vector<double> samples, double p) {
    if (samples.empty()) return 0;
    std::sort(samples.begin(), samples.end());
    return samples[std::min(samples.size() - 1, std::size_t(p * double(samples.size())))];
}

}  // namespace quillora::test
