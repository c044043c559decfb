#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace quillora::LogitsMath {

// The largest value; minus infinity for an empty row.
[[nodiscard]] float maximum(std::span<const float> row);
// The index of the largest value; the lowest index wins a tie. 0 for an empty row.
[[nodiscard]] std::size_t argmax(std::span<const float> row);
[[nodiscard]] double logSumExp(std::span<const float> row);
[[nodiscard]] std::vector<float> softmax(std::span<const float> row);

}  // namespace quillora::LogitsMath
