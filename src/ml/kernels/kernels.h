#pragma once

// Row kernels of the linear layers. Each takes a row range of the output, never allocates, locks or
// logs, and reads weights with unaligned loads; the callers split rows across the thread pool.

#include "ml/dtype.h"

#include <cstddef>
#include <cstdint>

namespace quillora::ml::kernels {

// A weight in MLX's affine format: `rows` × `in` codes of `bits` bits packed little-endian into u32
// words (row stride in·bits/32 words), with one scale and one bias per `groupSize` inputs.
struct QuantizedWeight {
    const std::uint32_t* words = nullptr;
    const void* scales = nullptr; // [rows, in / groupSize] of scaleType
    const void* biases = nullptr; // same shape and type
    Dtype scaleType = Dtype::f32;
    std::int64_t rows = 0;
    std::int64_t in = 0;
    int bits = 0;
    int groupSize = 0;

    [[nodiscard]] std::int64_t wordsPerRow() const { return in * bits / 32; }
    [[nodiscard]] std::int64_t groupsPerRow() const { return in / groupSize; }
};

// A plain weight [rows, in] of f32, f16 or bf16.
struct FloatWeight {
    const void* data = nullptr;
    Dtype type = Dtype::f32;
    std::int64_t rows = 0;
    std::int64_t in = 0;
};

// Whether the kernels handle this bit width and group size.
bool supportsQuantization(int bits, int groupSize);

// The kernels widen the codes of each byte to 16-bit lanes one plane at a time: plane p of a group
// holds the p-th code of every byte. Within each group their read order is therefore
// out[p·B + j] = x[j·P + p] for P = 8/bits codes per byte and B = groupSize/P bytes (the identity
// at 8 bits). This writes one input row in that order.
void permute_input_f32(int bits, int groupSize, const float* x, std::int64_t in, float* out);

// An input row prepared for the integer matrix-vector kernel: per weight group, the inputs as
// int16 steps of scale = max|x| / 32767 in the kernels' read order, that scale, and the sum of
// the quantised inputs, scale · Σ steps (for the bias term: each weight then meets its input's
// rounding as the dequantised s·q + b, whose size is the weight's, not the code's). Each input is
// off by at most half a step; a group whose largest magnitude is below 1e-30 comes out as zeros.
struct QuantizedInput {
    const std::int16_t* codes = nullptr; // [in]
    const float* scales = nullptr;       // [in / groupSize]
    const float* sums = nullptr;         // [in / groupSize]
    // For product_q_i16 only: what the codes left of each input, in int8 steps of
    // scales / kResidualSteps, in the same order; the sums then are those of both.
    const std::int8_t* residuals = nullptr; // [in]
};
// The largest int16 step count of an input, so that a group's dot product of 8-bit codes fits
// int32: 128 · 255 · 32767 < 2³¹.
inline constexpr int kInputSteps = 32767;
void quantize_input(int bits, int groupSize, const float* x, std::int64_t in, std::int16_t* codes,
                    float* scales, float* sums);

// y[r] = Σ_g (s_g · x.scales[g] · Σ_{i∈g} code_i · x.codes_i + b_g · x.sums[g]) for r in
// [rowBegin, rowEnd): exact integer multiply-adds on the packed codes, one float step per group.
void matvec_q_f32(const QuantizedWeight& w, const QuantizedInput& x, float* y, std::int64_t rowBegin,
                  std::int64_t rowEnd);
// Steps of an input's residual per step of its int16 code: the residual is at most half a code
// step, so it fits int8, and codes and residuals together keep about 23 bits of each input, as f32.
inline constexpr int kResidualSteps = 254;
// Writes the residuals of an input row that quantize_input has quantised, and makes its sums those
// of codes and residuals together.
void quantize_residual(int bits, int groupSize, const float* x, std::int64_t in, const std::int16_t* codes,
                       const float* scales, std::int8_t* residuals, float* sums);

// The matrix-vector formula above for m input rows at once, residuals included: y[t·ldy + r] for t in [0, m) and r in
// [rowBegin, rowEnd), input row t at x.codes + t·in and its scales and sums at t·in/groupSize.
// Needs has_integer_products(); `scratch` holds integer_product_scratch_bytes(w).
bool has_integer_products();
std::size_t integer_product_scratch_bytes(const QuantizedWeight& w);
void product_q_i16(const QuantizedWeight& w, const QuantizedInput& x, std::int64_t m, float* y, std::int64_t ldy,
                   std::int64_t rowBegin, std::int64_t rowEnd, void* scratch);
// Writes dequant(w)[r, :] for r in [rowBegin, rowEnd) to out (row r at out + (r - rowBegin)·in).
void dequantize_rows_f32(const QuantizedWeight& w, float* out, std::int64_t rowBegin, std::int64_t rowEnd);
// The same rows with their inputs in the order of permute_input_f32: a tile for matrix products
// whose left side was permuted alike (a dot product does not depend on the order of its terms).
void dequantize_rows_permuted_f32(const QuantizedWeight& w, float* out, std::int64_t rowBegin,
                                  std::int64_t rowEnd);

// y[r] = Σ_i x_i · w[r, i] for r in [rowBegin, rowEnd).
void matvec_float_f32(const FloatWeight& w, const float* x, float* y, std::int64_t rowBegin,
                      std::int64_t rowEnd);
// Converts rows of a plain weight to f32.
void convert_rows_f32(const FloatWeight& w, float* out, std::int64_t rowBegin, std::int64_t rowEnd);

// The scalar twins the fast kernels are checked against; never deleted.
namespace reference {
void matvec_q_f32(const QuantizedWeight& w, const float* x, float* y, std::int64_t rowBegin,
                  std::int64_t rowEnd);
void dequantize_rows_f32(const QuantizedWeight& w, float* out, std::int64_t rowBegin, std::int64_t rowEnd);
void matvec_float_f32(const FloatWeight& w, const float* x, float* y, std::int64_t rowBegin,
                      std::int64_t rowEnd);
} // namespace reference

} // namespace quillora::ml::kernels
