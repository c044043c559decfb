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
    const void* scales = nullptr;  // [rows, in / groupSize] of scaleType
    const void* biases = nullptr;  // same shape and type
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
// Whether that order differs from the natural one: with one code per byte it does not.
constexpr bool permutes_input(int bits) { return 8 / bits > 1; }

// An input row prepared for the integer matrix-vector kernel: per weight group, the inputs as
// int16 steps of scale = max|x| / 32767 in the kernels' read order, that scale, and the sum of
// the quantised inputs, scale · Σ steps (for the bias term: each weight then meets its input's
// rounding as the dequantised s·q + b, whose size is the weight's, not the code's). Each input is
// off by at most half a step; a group whose largest magnitude is below 1e-30 comes out as zeros.
struct QuantizedInput {
    const std::int16_t* codes = nullptr;  // [in]
    const float* scales = nullptr;        // [in / groupSize]
    const float* sums = nullptr;          // [in / groupSize]
};
// The largest int16 step count of an input, so that a group's dot product of 8-bit codes fits
// int32: 128 · 255 · 32767 < 2³¹.
inline constexpr int kInputSteps = 32767;
void quantize_input(int bits, int groupSize, const float* x, std::int64_t in, std::int16_t* codes, float* scales,
                    float* sums);

// y[r] = Σ_g (s_g · x.scales[g] · Σ_{i∈g} code_i · x.codes_i + b_g · x.sums[g]) for r in
// [rowBegin, rowEnd): exact integer multiply-adds on the packed codes, one float step per group.
void matvec_q_f32(const QuantizedWeight& w, const QuantizedInput& x, float* y, std::int64_t rowBegin,
                  std::int64_t rowEnd);
// Writes dequant(w)[r, :] for r in [rowBegin, rowEnd) to out (row r at out + (r - rowBegin)·in).
void dequantize_rows_f32(const QuantizedWeight& w, float* out, std::int64_t rowBegin, std::int64_t rowEnd);
// The same rows with their inputs in the order of permute_input_f32: a tile for matrix products
// whose left side was permuted alike (a dot product does not depend on the order of its terms).
void dequantize_rows_permuted_f32(const QuantizedWeight& w, float* out, std::int64_t rowBegin, std::int64_t rowEnd);

// y[r] = Σ_i x_i · w[r, i] for r in [rowBegin, rowEnd).
void matvec_float_f32(const FloatWeight& w, const float* x, float* y, std::int64_t rowBegin, std::int64_t rowEnd);
// Converts rows of a plain weight to f32.
void convert_rows_f32(const FloatWeight& w, float* out, std::int64_t rowBegin, std::int64_t rowEnd);

// Many-row f32 products on AVX-512, or AVX2 with FMA (has_float_products()): c [m, n] (rows ldc
// apart) = a [m, k] · bᵀ for weight rows b [n, k], with both sides packed first. The inputs go in blocks of
// kPackedInputRows rows, the last padded with zeros, step by step within slices of k that keep all
// blocks together; the weights in panels of kPackedWeightRows rows, step by step.
inline constexpr int kPackedInputRows = 12;
inline constexpr int kPackedWeightRows = 32;
bool has_float_products();
// Whether they run on AVX-512, whose registers hold the whole block. The AVX2 kernel, in
// quarters, trails BLAS's own kernel on rows BLAS can read as they are, and wins where BLAS would
// repack all inputs for every tile of converted weights.
bool has_full_block_float_products();
// Runs them on the AVX2 kernel even where AVX-512 is there, so that a test can check it too.
void use_avx2_float_products_for_test(bool enabled);
std::size_t packed_inputs_floats(std::int64_t m, std::int64_t k);
std::size_t packed_weights_floats(std::int64_t n, std::int64_t k);
// Packs input blocks [blockBegin, blockEnd) of a [m, k] into `out`, a buffer of packed_inputs_floats(m, k).
void pack_inputs_f32(const float* a, std::int64_t m, std::int64_t k, std::int64_t blockBegin, std::int64_t blockEnd,
                     float* out);
// Packs up to 16 weight rows `rows` [count, k] as rows [first, first + count) of the packed
// weights `out`; `first` is a multiple of 16, and rows of a panel that no call fills must be
// packed as zeros (count 0).
void pack_weights_f32(const float* rows, std::int64_t count, std::int64_t k, std::int64_t first, float* out);
// The same from bf16 rows, widened on the way (exactly), so that no f32 copy of them is written first.
void pack_weights_bf16(const std::uint16_t* rows, std::int64_t count, std::int64_t k, std::int64_t first, float* out);
// The same from rows [rowBegin, rowBegin + count) of a quantized weight (k = w.in), dequantized on
// the way to the values dequantize_rows_f32 gives.
void pack_weights_q(const QuantizedWeight& w, std::int64_t rowBegin, std::int64_t count, std::int64_t first,
                    float* out);
// Packs all rows of a weight b [n, k] into `out`, a buffer of packed_weights_floats(n, k), the
// last panel's missing rows as zeros.
void pack_weight_rows_f32(const float* b, std::int64_t n, std::int64_t k, float* out);
// c = a · bᵀ, or c + a · bᵀ with `accumulate`, from packed a [m, k] and packed b [n, k]. Meanwhile
// the `fetchBytes` from `fetch` on (the next weights to pack) are fetched into the second cache,
// a few lines after each register block, so that they come from memory while the core computes.
void product_packed_f32(const float* a, std::int64_t m, const float* b, std::int64_t n, std::int64_t k, float* c,
                        std::int64_t ldc, bool accumulate, const void* fetch = nullptr, std::int64_t fetchBytes = 0);

// values[i] = GELU(values[i]), the exact form x·(1 + erf(x/√2))/2, to within 1e-6 of it (relative
// above 1).
void gelu_f32(float* values, std::size_t count);

// y = x / sqrt(mean(x²) + eps) · weight for each of `rows` rows of `width`, the squares summed in
// double.
void rms_norm_f32(const float* x, const float* weight, std::int64_t rows, std::int64_t width, float eps, float* y);

// The scalar twins the fast kernels are checked against; never deleted.
namespace reference {
void matvec_q_f32(const QuantizedWeight& w, const float* x, float* y, std::int64_t rowBegin, std::int64_t rowEnd);
void dequantize_rows_f32(const QuantizedWeight& w, float* out, std::int64_t rowBegin, std::int64_t rowEnd);
void matvec_float_f32(const FloatWeight& w, const float* x, float* y, std::int64_t rowBegin, std::int64_t rowEnd);
// c [m, n] (rows ldc apart) = a [m, k] · bᵀ for b [n, k], summed in double.
void product_f32(const float* a, std::int64_t m, const float* b, std::int64_t n, std::int64_t k, float* c,
                 std::int64_t ldc);
// GELU's exact form x·(1 + erf(x/√2))/2 in double.
double gelu(double x);
// y = x / sqrt(mean(x²) + eps) · weight for each of `rows` rows of `width`, all in double.
void rms_norm_f32(const float* x, const float* weight, std::int64_t rows, std::int64_t width, float eps, double* y);
}  // namespace reference

}  // namespace quillora::ml::kernels
