#pragma once

// Matrix-vector products of a few input rows at once. Each weight block is read and unpacked
// once for all rows, and every row's sums are taken in exactly the order of the one-row kernels,
// so row j comes out bit for bit as matvec_q_f32 / matvec_float_f32 of that row alone would give
// it. A checking pass over a guess of k tokens then reads the weights once and still writes what
// k one-token passes write; each group's sum is still scaled once per row, which bounds the saving
// on quantized weights.

#include "ml/kernels/kernels.h"

#include <cstdint>

namespace quillora::ml::kernels {

// y[j·ldy + r] = matvec_q_f32(w, x[j])[r] for inputs j in [0, count), r in [rowBegin, rowEnd).
void matvec_q_rows_f32(const QuantizedWeight& w, const QuantizedInput* x, std::int64_t count, float* y,
                       std::int64_t ldy, std::int64_t rowBegin, std::int64_t rowEnd);

// y[j·ldy + r] = matvec_float_f32(w, x + j·ldx)[r] for inputs j in [0, count), r in [rowBegin, rowEnd).
void matvec_float_rows_f32(const FloatWeight& w, const float* x, std::int64_t ldx, std::int64_t count, float* y,
                           std::int64_t ldy, std::int64_t rowBegin, std::int64_t rowEnd);

}  // namespace quillora::ml::kernels
