#include "audio/percentile.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace quillora {

float percentile(std::span<const float> values, float fraction) {
    std::vector<float> scratch;
    return percentile(values, fraction, scratch);
}

float percentile(std::span<const float> values, float fraction, std::vector<float>& sorted) {
    if (values.empty()) return 0;
    sorted.assign(values.begin(), values.end());
    std::sort(sorted.begin(), sorted.end());
    const float f = std::isnan(fraction) ? 0.0f : std::clamp(fraction, 0.0f, 1.0f);
    const float x = f * float(sorted.size() - 1);
    const auto i = static_cast<std::size_t>(std::floor(x));
    const std::size_t next = std::min(i + 1, sorted.size() - 1);
    return sorted[i] + (x - float(i)) * (sorted[next] - sorted[i]);
}

}  // namespace quillora
