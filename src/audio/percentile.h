#pragma once

#include <span>
#include <vector>

namespace quillora {

// The linear-interpolated percentile of the values at `fraction` (clamped to 0…1, NaN as 0);
// 0 for no values.
[[nodiscard]] float percentile(std::span<const float> values, float fraction);
// The same, sorting in `scratch`, which allocates nothing once its capacity holds the values.
[[nodiscard]] float percentile(std::span<const float> values, float fraction, std::vector<float>& scratch);

}  // namespace quillora
