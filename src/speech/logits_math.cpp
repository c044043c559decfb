#include "speech/logits_math.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quillora::LogitsMath {

float maximum(std::span<const float> row) {
    // Independent running maxima the compiler can keep in vector registers: several times
    // faster than max_element over a whole vocabulary.
    constexpr std::size_t lanes = 16;
    const std::size_t n = row.size();
    if (n == 0) return -std::numeric_limits<float>::infinity();
    if (n < lanes) return *std::max_element(row.begin(), row.end());
    float best[lanes];
    std::copy_n(row.begin(), lanes, best);
    std::size_t i = lanes;
    for (; i + lanes <= n; i += lanes)
        for (std::size_t l = 0; l < lanes; ++l) best[l] = row[i + l] > best[l] ? row[i + l] : best[l];
    float top = best[0];
    for (std::size_t l = 1; l < lanes; ++l) top = best[l] > top ? best[l] : top;
    for (; i < n; ++i) top = row[i] > top ? row[i] : top;
    return top;
}

std::size_t argmax(std::span<const float> row) {
    const float top = maximum(row);
    for (std::size_t j = 0; j < row.size(); ++j)
        if (row[j] == top) return j;
    return 0;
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
