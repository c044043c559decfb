/*
 * Computes the model's basic array operations on CPU arrays, each into a newly allocated result.
 * The reductions and softmax share one path: forEachRow converts the input to f32 once and hands
 * each last-axis row to a lambda that writes that row's result. gather and transpose move raw
 * bytes instead, so values keep their exact bits and type. add, multiply and matmul compute in f32
 * through asF32 and then round back to the input's type where the result keeps it. Arguments that
 * break a checked rule end the process through fail, so callers get no error value to handle.
 */
#include "ml/ops.h"

#include "ml/blas_product.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace quillora::ml {
namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "quillora: array operation error: %s\n", what);
    std::abort();
}

// [2, 3, 5] becomes [2, 3]; a 1-D array gives an empty shape, which holds the single row's result.
Shape withoutLastAxis(const Array& a) {
    if (a.ndim() == 0) fail("reduction of a scalar");
    return Shape(a.shape().begin(), a.shape().end() - 1);
}

// Calls row(values, n, r) for each last-axis row r, with the row in f32.
template <typename Row>
void forEachRow(const Array& a, Row&& row) {
    const auto n = static_cast<std::size_t>(a.dim(-1));
    // All leading axes are flattened: shape [2, 3, 5] has 30 entries and n = 5, so 6 rows. An
    // empty last axis gives no calls at all, which also avoids dividing by zero.
    const std::size_t rows = n == 0 ? 0 : a.size() / n;
    // Owns the memory that `data` points into, so a callback must not keep its row pointer after
    // it returns.
    const Array floats = a.astype(Dtype::f32);
    const float* data = floats.data<float>();
    for (std::size_t r = 0; r < rows; ++r) row(data + r * n, n, r);
}

// Integer arrays abort here rather than being converted silently.
Array asF32(const Array& a) {
    if (!isFloating(a.dtype())) fail("a float array was expected");
    return a.astype(Dtype::f32);
}

}  // namespace

Array argmax(const Array& a) {
    Array result = Array::empty(withoutLastAxis(a), Dtype::i32);
    auto* out = result.mutableData<std::int32_t>();
    if (a.dim(-1) == 0) fail("argmax over an empty axis");
    forEachRow(a, [&](const float* v, std::size_t n, std::size_t r) {
        std::size_t best = 0;
        // The strict comparison keeps the first of equal maxima: [3, 7, 7] gives 1. A NaN beats
        // every number and then stays, since nothing compares greater than it: [1, NaN, 9] gives
        // 1.
        for (std::size_t i = 1; i < n; ++i)
            if (v[i] > v[best] || (std::isnan(v[i]) && !std::isnan(v[best]))) best = i;
        out[r] = static_cast<std::int32_t>(best);
    });
    return result;
}

Array max(const Array& a) {
    if (a.dim(-1) == 0) fail("max over an empty axis");
    Array result = Array::empty(withoutLastAxis(a), Dtype::f32);
    auto* out = result.mutableData<float>();
    forEachRow(a, [&](const float* v, std::size_t n, std::size_t r) { out[r] = *std::max_element(v, v + n); });
    // For a 16-bit float input each maximum is one of the row's own entries, so converting back
    // from f32 restores it exactly.
    return result.astype(a.dtype());
}

Array mean(const Array& a) {
    Array result = Array::empty(withoutLastAxis(a), Dtype::f32);
    auto* out = result.mutableData<float>();
    forEachRow(a, [&](const float* v, std::size_t n, std::size_t r) {
        // Summed in double so that a long row does not lose its small addends to f32 rounding.
        double sum = 0.0;
        for (std::size_t i = 0; i < n; ++i) sum += v[i];
        out[r] = n == 0 ? std::numeric_limits<float>::quiet_NaN() : static_cast<float>(sum / static_cast<double>(n));
    });
    return result;
}

Array logSumExp(const Array& a) {
    Array result = Array::empty(withoutLastAxis(a), Dtype::f32);
    auto* out = result.mutableData<float>();
    forEachRow(a, [&](const float* v, std::size_t n, std::size_t r) {
        const float top = n == 0 ? -std::numeric_limits<float>::infinity() : *std::max_element(v, v + n);
        // An infinite top is already the answer, and going on would compute inf - inf, which is
        // NaN.
        if (!std::isfinite(top)) {
            out[r] = top;
            return;
        }
        double sum = 0.0;
        // Subtracting the top keeps every exponent at or below 0. For [1000, 1000] a direct exp
        // would overflow even a double; here the sum is 2 and the result 1000 + ln 2, about
        // 1000.69.
        for (std::size_t i = 0; i < n; ++i) sum += std::exp(static_cast<double>(v[i] - top));
        out[r] = top + static_cast<float>(std::log(sum));
    });
    return result;
}

Array softmax(const Array& a) {
    Array result = Array::empty(a.shape(), Dtype::f32);
    auto* out = result.mutableData<float>();
    forEachRow(a, [&](const float* v, std::size_t n, std::size_t r) {
        float* o = out + r * n;
        // Reading v[0] is valid because forEachRow makes no call for an empty axis. With finite
        // input the largest entry becomes exp(0) = 1, so the sum is at least 1 and its inverse
        // stays finite: [2, 2] gives 1, 1, then 0.5, 0.5.
        const float top = *std::max_element(v, v + n);
        double sum = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            o[i] = std::exp(v[i] - top);
            sum += o[i];
        }
        const auto inverse = static_cast<float>(1.0 / sum);
        for (std::size_t i = 0; i < n; ++i) o[i] *= inverse;
    });
    return result;
}

Array gather(const Array& a, std::span<const std::int32_t> indices) {
    Shape shape = withoutLastAxis(a);
    const std::int64_t n = a.dim(-1);
    shape.push_back(static_cast<std::int64_t>(indices.size()));
    Array result = Array::empty(shape, a.dtype());
    const std::size_t width = byteSize(a.dtype());
    const std::size_t rows = n == 0 ? 0 : a.size() / static_cast<std::size_t>(n);
    const auto* in = static_cast<const unsigned char*>(a.rawData());
    auto* out = static_cast<unsigned char*>(result.mutableData());
    for (std::size_t r = 0; r < rows; ++r) {
        for (std::size_t k = 0; k < indices.size(); ++k) {
            std::int64_t index = indices[k];
            if (index < 0) index += n;
            // Checked after the shift for negatives: with n = 5, -1 becomes 4, while -6 becomes -1
            // and aborts.
            if (index < 0 || index >= n) fail("gather index out of range");
            // Offsets are counted in elements, then scaled to bytes. Source rows are n long,
            // result rows as long as `indices`: with n = 5, two indices and index 4, row 1's first
            // copy goes from element 9 to element 2.
            std::memcpy(out + (r * indices.size() + k) * width,
                        in + (r * static_cast<std::size_t>(n) + static_cast<std::size_t>(index)) * width, width);
        }
    }
    return result;
}

Array gather(const Array& a, const Array& indices) {
    // Held in a local because the span below only refers to it.
    const auto values = indices.toInts();
    return gather(a, std::span<const std::int32_t>(values));
}

Array add(const Array& a, const Array& b) {
    const auto& as = a.shape();
    const auto& bs = b.shape();
    // The length test must come first, or the iterator would start before a's shape. For a [2, 3,
    // 4], b may be [3, 4] or [4] but not [1, 4]: axes of size 1 are not stretched.
    if (bs.size() > as.size() || !std::equal(bs.begin(), bs.end(), as.end() - static_cast<std::ptrdiff_t>(bs.size())))
        fail("add: shapes do not broadcast");
    const Array x = asF32(a);
    const Array y = asF32(b);
    Array result = Array::empty(a.shape(), Dtype::f32);
    const float* xs = x.data<float>();
    const float* ys = y.data<float>();
    float* out = result.mutableData<float>();
    const std::size_t period = y.size();
    // Avoids a modulo by zero below. As b's shape is the tail of a's, an empty b means that a is
    // empty too.
    if (period == 0) return a.copy();
    // b repeats along a's flat order: for [2, 3] + [3], entry 4 takes ys[4 % 3], which is ys[1].
    for (std::size_t i = 0; i < x.size(); ++i) out[i] = xs[i] + ys[i % period];
    return result.astype(a.dtype());
}

Array multiply(const Array& a, float factor) {
    const Array x = asF32(a);
    Array result = Array::empty(a.shape(), Dtype::f32);
    const float* xs = x.data<float>();
    float* out = result.mutableData<float>();
    for (std::size_t i = 0; i < x.size(); ++i) out[i] = xs[i] * factor;
    return result.astype(a.dtype());
}

Array transpose(const Array& a) {
    if (a.ndim() < 2) return a;
    const auto rows = static_cast<std::size_t>(a.dim(-2));
    const auto cols = static_cast<std::size_t>(a.dim(-1));
    Shape shape = a.shape();
    std::swap(shape[shape.size() - 1], shape[shape.size() - 2]);
    Array result = Array::empty(shape, a.dtype());
    const std::size_t width = byteSize(a.dtype());
    const std::size_t plane = rows * cols;
    const std::size_t planes = plane == 0 ? 0 : a.size() / plane;
    const auto* in = static_cast<const unsigned char*>(a.rawData());
    auto* out = static_cast<unsigned char*>(result.mutableData());
    // Result rows are `rows` long, so entry (r, c) lands at c * rows + r. In a 2 x 3 plane, (0, 2)
    // moves from element 2 to element 4.
    for (std::size_t p = 0; p < planes; ++p)
        for (std::size_t r = 0; r < rows; ++r)
            for (std::size_t c = 0; c < cols; ++c)
                std::memcpy(out + (p * plane + c * rows + r) * width, in + (p * plane + r * cols + c) * width, width);
    return result;
}

Array matmul(const Array& a, const Array& b) {
    if (a.ndim() < 1 || b.ndim() != 2 || a.dim(-1) != b.dim(0)) fail("matmul: shapes do not fit");
    const Array x = asF32(a);
    const Array w = asF32(b);
    const std::int64_t k = b.dim(0);
    const std::int64_t n = b.dim(1);
    // Leading axes count as rows of one product: [2, 3, 8] times [8, 5] gives m = 48 / 8 = 6. A
    // 1-D a is a single row.
    const std::int64_t m = k == 0 ? 0 : static_cast<std::int64_t>(a.size()) / k;
    Shape shape = a.shape();
    shape.back() = n;
    // Zeros rather than uninitialised memory, because the product is skipped when k is 0 and those
    // empty sums must read as 0.
    Array result = Array::zeros(shape, Dtype::f32);
    if (m > 0 && n > 0 && k > 0) product(x.data<float>(), w.data<float>(), result.mutableData<float>(), m, n, k, n);
    // Two different 16-bit types leave the result in f32, as neither is preferred.
    const bool sameHalf = a.dtype() == b.dtype() && a.dtype() != Dtype::f32;
    return sameHalf ? result.astype(a.dtype()) : result;
}

}  // namespace quillora::ml
