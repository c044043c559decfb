#include "speech/logits_math.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quillora::LogitsMath {

std::size_t argmax(std::span<const float> row) {
    if (row.empty()) return 0;
    return std::size_t(std::max_element(row.begin(), row.end()) - row.begin());
}

double logSumExp(std::span<const float> row) {
    if (row.empty()) return -std::numeric_limits<double>::infinity();
    const double top = *std::max_element(row.begin(), row.end());
    if (!std::isfinite(top)) return top;
    double sum = 0;
    for (float value : row) sum += std::exp(double(value) - top);
    return top + std::log(sum);
}

std::vector<float> softmax(std::span<const float> row) {
    std::vector<float> result(row.size());
    if (row.empty()) return result;
    const double total = logSumExp(row);
    for (std::size_t i = 0; i < row.size(); ++i) result[i] = float(std::exp(double(row[i]) - total));
    return result;
}

}  // namespace quillora::LogitsMath
