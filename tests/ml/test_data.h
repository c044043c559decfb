#pragma once

#include "ml/array.h"

#include <cmath>
#include <random>
#include <vector>

namespace quillora::ml::test {

inline std::vector<float> randomFloats(std::size_t count, unsigned seed, float spread = 1.0f) {
    std::mt19937 generator(seed);
    std::normal_distribution<float> normal(0.0f, spread);
    std::vector<float> values(count);
    for (auto& value : values) value = normal(generator);
    return values;
}

// Quantized matrix-vector products round their inputs to int16 steps of 1/32767 of each group's
// largest magnitude. On normal-distributed data that costs a few 1e-8 of the output energy (the
// dequantised weights do not centre on zero, so the step errors add up more than for w itself);
// any fault in the codes, their order or the scales costs 1e-3 and more.
inline constexpr double kIntegerProductNmse = 2e-7;

// Normalised mean squared error of `actual` against `expected`.
inline double nmse(const std::vector<float>& expected, const std::vector<float>& actual) {
    double error = 0.0;
    double energy = 0.0;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const double d = static_cast<double>(expected[i]) - actual[i];
        error += d * d;
        energy += static_cast<double>(expected[i]) * expected[i];
    }
    return energy == 0.0 ? error : error / energy;
}

}  // namespace quillora::ml::test
