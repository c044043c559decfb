#include "ml/kernels/attention.h"
#include "ml/kernels/kernels.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace quillora::ml::kernels::reference {
namespace {

std::uint32_t code(const QuantizedWeight& w, std::int64_t row, std::int64_t i) {
    const std::int64_t perWord = 32 / w.bits;
    const std::uint32_t word = w.words[row * w.wordsPerRow() + i / perWord];
    return (word >> ((i % perWord) * w.bits)) & ((1u << w.bits) - 1u);
}

float dequantized(const QuantizedWeight& w, std::int64_t row, std::int64_t i) {
    const auto group = static_cast<std::size_t>(row * w.groupsPerRow() + i / w.groupSize);
    const float scale = loadFloat(w.scales, w.scaleType, group);
    const float bias = loadFloat(w.biases, w.scaleType, group);
    return scale * static_cast<float>(code(w, row, i)) + bias;
}

}  // namespace

void matvec_q_f32(const QuantizedWeight& w, const float* x, float* y, std::int64_t rowBegin, std::int64_t rowEnd) {
    for (std::int64_t r = rowBegin; r < rowEnd; ++r) {
        double sum = 0.0;
        for (std::int64_t i = 0; i < w.in; ++i) sum += static_cast<double>(x[i]) * dequantized(w, r, i);
        y[r] = static_cast<float>(sum);
    }
}

void dequantize_rows_f32(const QuantizedWeight& w, float* out, std::int64_t rowBegin, std::int64_t rowEnd) {
    for (std::int64_t r = rowBegin; r < rowEnd; ++r)
        for (std::int64_t i = 0; i < w.in; ++i) out[(r - rowBegin) * w.in + i] = dequantized(w, r, i);
}

void matvec_float_f32(const FloatWeight& w, const float* x, float* y, std::int64_t rowBegin, std::int64_t rowEnd) {
    for (std::int64_t r = rowBegin; r < rowEnd; ++r) {
        double sum = 0.0;
        for (std::int64_t i = 0; i < w.in; ++i)
            sum += static_cast<double>(x[i]) * loadFloat(w.data, w.type, static_cast<std::size_t>(r * w.in + i));
        y[r] = static_cast<float>(sum);
    }
}

void product_f32(const float* a, std::int64_t m, const float* b, std::int64_t n, std::int64_t k, float* c,
                 std::int64_t ldc) {
    for (std::int64_t i = 0; i < m; ++i)
        for (std::int64_t j = 0; j < n; ++j) {
            double sum = 0.0;
            for (std::int64_t s = 0; s < k; ++s)
                sum += static_cast<double>(a[i * k + s]) * static_cast<double>(b[j * k + s]);
            c[i * ldc + j] = static_cast<float>(sum);
        }
}

double gelu(double x) { return 0.5 * x * (1.0 + std::erf(x / std::sqrt(2.0))); }

void rms_norm_f32(const float* x, const float* weight, std::int64_t rows, std::int64_t width, float eps, double* y) {
    for (std::int64_t r = 0; r < rows; ++r) {
        const float* row = x + r * width;
        double squares = 0.0;
        for (std::int64_t i = 0; i < width; ++i) squares += static_cast<double>(row[i]) * row[i];
        const double inverse = 1.0 / std::sqrt(squares / static_cast<double>(width) + eps);
        for (std::int64_t i = 0; i < width; ++i) y[r * width + i] = row[i] * inverse * weight[i];
    }
}

void attend_f32(const KvHeadTask& task) {
    const std::int64_t d = task.d;
    const double scale = 1.0 / std::sqrt(static_cast<double>(d));
    for (std::int64_t j = 0; j < task.n * task.group; ++j) {
        const float* q = task.queries + task.queryOffset(j);
        const std::int64_t visible = task.visible(j);
        std::vector<double> scores(static_cast<std::size_t>(visible));
        double highest = -INFINITY;
        for (std::int64_t p = 0; p < visible; ++p) {
            double dot = 0.0;
            for (std::int64_t i = 0; i < d; ++i) dot += static_cast<double>(q[i]) * task.keys[p * d + i];
            scores[static_cast<std::size_t>(p)] = dot * scale;
            highest = std::max(highest, dot * scale);
        }
        double total = 0.0;
        for (auto& score : scores) total += score = std::exp(score - highest);
        float* out = task.out + task.offset(j);
        for (std::int64_t i = 0; i < d; ++i) {
            double sum = 0.0;
            for (std::int64_t p = 0; p < visible; ++p)
                sum += scores[static_cast<std::size_t>(p)] * task.values[p * d + i];
            out[i] = static_cast<float>(sum / total);
        }
    }
}

}  // namespace quillora::ml::kernels::reference
