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
    // The codes split for the byte dot-product kernel, or null (see split_input).
    const std::int8_t* high = nullptr;
    const std::int8_t* low = nullptr;
};
// The largest int16 step count of an input: a group's dot product of 8-bit codes fits int32
// (128 · 255 · 32639 < 2³¹), and every code splits into two signed bytes, 256 · high + low.
inline constexpr int kInputSteps = 32639;
void quantize_input(int bits, int groupSize, const float* x, std::int64_t in, std::int16_t* codes,
                    float* scales, float* sums);

// y[r] = Σ_g (s_g · x.scales[g] · Σ_{i∈g} code_i · x.codes_i + b_g · x.sums[g]) for r in
// [rowBegin, rowEnd): exact integer multiply-adds on the packed codes, one float step per group.
void matvec_q_f32(const QuantizedWeight& w, const QuantizedInput& x, float* y, std::int64_t rowBegin,
                  std::int64_t rowEnd);
// Whether this processor has the byte dot products (AVX-512 VNNI) of matvec_q_f32_bytes.
bool has_byte_dot_products();
// Bytes of each of split_input's two outputs for an input row of `in`.
std::int64_t split_input_size(int bits, std::int64_t in);
// Splits quantize_input's codes into signed bytes, code = 256 · high + low, in the byte kernel's
// read order: 64-byte chunks of a weight row in turn, and within one, a plane per code of a byte
// (at 4 bits the low nibbles' codes, then the high nibbles'). The padding past `in` is zero.
void split_input(int bits, int groupSize, const std::int16_t* codes, std::int64_t in, std::int8_t* high,
                 std::int8_t* low);
// matvec_q_f32 with byte dot products on the split codes, which x must carry; the same sums in
// integers, so only the order of the float steps differs. Only where has_byte_dot_products().
void matvec_q_f32_bytes(const QuantizedWeight& w, const QuantizedInput& x, float* y, std::int64_t rowBegin,
                        std::int64_t rowEnd);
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
