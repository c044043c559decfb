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

// Reorders one input row into the order the quantized kernels read codes in: they widen units of C
// codes (four 4-bit codes in 16 bits, or one 8-bit code) to one lane each and take the k-th code of
// consecutive units together, so within each group out[k·U + j] = x[j·C + k] for unit j < U and
// code k < C (the identity at 8 bits).
void permute_input_f32(int bits, int groupSize, const float* x, std::int64_t in, float* out);
// Sum of the inputs of each group (the bias term of the product).
void group_sums_f32(int groupSize, const float* x, std::int64_t in, float* sums);

// y[r] = Σ_i x_i · dequant(w)[r, i] for r in [rowBegin, rowEnd), from a permuted input row and its
// group sums.
void matvec_q_f32(const QuantizedWeight& w, const float* xPermuted, const float* groupSums, float* y,
                  std::int64_t rowBegin, std::int64_t rowEnd);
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
