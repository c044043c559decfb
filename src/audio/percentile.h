#pragma once

#include <span>

namespace quillora {

// The linear-interpolated percentile of the values at `fraction` (clamped to 0…1, NaN as 0);
// 0 for no values.
[[nodiscard]] float percentile(std::span<const float> values, float fraction);

}  // namespace quillora
