// Many-row f32 products: c = a · bᵀ with both sides packed for a register block of 12 input rows
// × 32 weight rows. On AVX-512 its 24 sums stay in registers while one step of k costs two loads
// of weights, twelve broadcasts of inputs and 24 multiply-adds; AVX2 has half the registers and
// half the lanes, so it takes the block in quarters of 6 rows × 16 columns over the same packing.
// Each sum runs through the steps of k in the same order either way, so both give the same bits.

#include "ml/dtype.h"
#include "ml/kernels/kernels.h"

// GCC 12 takes the deliberately undefined vectors inside the AVX-512 intrinsics for
// uninitialised reads.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <type_traits>
#include <vector>

namespace quillora::ml::kernels {
namespace {

#define QUILLORA_AVX512 __attribute__((target("avx512f")))
#define QUILLORA_AVX2 __attribute__((target("avx2,fma")))

constexpr int kRowsPerBlock = kPackedInputRows;
constexpr int kPanel = kPackedWeightRows;
// Steps of k per pass: one panel's slice (32 × 256 × 4 bytes) stays in the core's first cache
// while every block of input rows passes over it. The packed inputs keep each slice of all blocks
// together, so a pass reads them as one stream.
constexpr std::int64_t kSlice = 256;
// Input blocks whose slice (16 × 12 × 256 × 4 bytes) the AVX2 kernel runs against every panel of
// the weights' slice before the next blocks come: it stays in a 512 KB second cache meanwhile, so
// each slice of a long input comes from the shared cache once per call instead of once per
// half-panel.
constexpr std::int64_t kBlockGroup = 16;

// Weight rows for packing, row i and step s counted from the first row to pack: f32 or bf16 rows
// `stride` apart.
template <typename T>
struct PlainRows {
    const T* first;
    std::int64_t stride;

    [[nodiscard]] const T* at(std::int64_t i, std::int64_t s) const { return first + i * stride + s; }
    [[nodiscard]] float value(std::int64_t i, std::int64_t s) const {
        T value;
        std::memcpy(&value, at(i, s), sizeof value);  // weights need not start on an element boundary
        if constexpr (std::is_same_v<T, float>)
            return value;
        else
            return std::bit_cast<float>(std::uint32_t{value} << 16);
    }
};

// Rows from rowBegin on of a weight of kBits-bit codes with bf16 or f32 scales and biases,
// dequantized as they are packed. Its groups hold a power of two steps, a multiple of 16, so the 16 steps
// packed together share one scale and bias.
template <int kBits, Dtype kScale>
struct CodeRows {
    // Scales and biases are the tables of the weight's groups from firstGroup on.
    CodeRows(const QuantizedWeight& w, std::int64_t rowBegin, const void* scaleTable, const void* biasTable,
             std::int64_t firstGroup)
        : first(reinterpret_cast<const std::uint8_t*>(w.words) + rowBegin * w.wordsPerRow() * 4),
          rowBytes(w.wordsPerRow() * 4),
          scales(static_cast<const unsigned char*>(scaleTable)),
          biases(static_cast<const unsigned char*>(biasTable)),
          firstGroup(firstGroup),
          groups(w.groupsPerRow()),
          groupShift(std::countr_zero(static_cast<unsigned>(w.groupSize))) {}

    [[nodiscard]] const std::uint8_t* bytes(std::int64_t i) const { return first + i * rowBytes; }
    [[nodiscard]] float scale(std::int64_t i, std::int64_t s) const { return at(scales, group(i, s)); }
    [[nodiscard]] float bias(std::int64_t i, std::int64_t s) const { return at(biases, group(i, s)); }
    [[nodiscard]] float value(std::int64_t i, std::int64_t s) const {
        const std::uint8_t* row = bytes(i);
        const int code = kBits == 8 ? row[s] : (row[s / 2] >> (4 * (s % 2))) & 15;
        return std::fma(static_cast<float>(code), scale(i, s), bias(i, s));
    }

private:
    [[nodiscard]] std::int64_t group(std::int64_t i, std::int64_t s) const {
        return firstGroup + i * groups + (s >> groupShift);
    }
    [[nodiscard]] static float at(const unsigned char* table, std::int64_t index) {
        if constexpr (kScale == Dtype::bf16) {
            std::uint16_t value = 0;
            std::memcpy(&value, table + index * 2, 2);
            return std::bit_cast<float>(std::uint32_t{value} << 16);
        } else {
            static_assert(kScale == Dtype::f32);
            float value = 0.0f;
            std::memcpy(&value, table + index * 4, 4);
            return value;
        }
    }

    const std::uint8_t* first;
    std::int64_t rowBytes;
    const unsigned char* scales;
    const unsigned char* biases;
    std::int64_t firstGroup;
    std::int64_t groups;
    int groupShift;
};

// n codes (8 or 16) of row i from step s on, one byte each, in step order: a 4-bit byte holds
// an even step in its low half and the next one in its high half.
template <int n, int kBits, Dtype kScale>
__attribute__((always_inline)) inline __m128i codesOf(const CodeRows<kBits, kScale>& rows, std::int64_t i,
                                                      std::int64_t s) {
    const std::uint8_t* row = rows.bytes(i);
    if constexpr (kBits == 8) {
        if constexpr (n == 16) return _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + s));
        return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + s));
    }
    std::int64_t half = 0;
    std::memcpy(&half, row + s / 2, n / 2);
    const __m128i packed = _mm_cvtsi64_si128(half);
    const __m128i low = _mm_set1_epi8(0x0F);
    return _mm_unpacklo_epi8(_mm_and_si128(packed, low), _mm_and_si128(_mm_srli_epi16(packed, 4), low));
}

QUILLORA_AVX512 inline __mmask16 maskOf(std::int64_t n) {
    return n >= 16 ? __mmask16(0xFFFF) : n <= 0 ? __mmask16(0) : __mmask16((1u << n) - 1u);
}

// c rows [0, rows) of one block, columns [0, 32) masked, += or = the block's inputs · the panel's
// weights over `steps` steps of k, on the first kRows rows of the block: all of them, or half for
// a last block of 6 rows or fewer, which then spends no multiply-adds on rows it does not have.
template <int kRows>
QUILLORA_AVX512 void block(const float* __restrict a, const float* __restrict panel, std::int64_t steps,
                           float* __restrict c, std::int64_t ldc, int rows, bool load, __mmask16 mask0,
                           __mmask16 mask1) {
    __m512 acc[kRows][2];
#pragma GCC unroll 12
    for (int t = 0; t < kRows; ++t) {
        const bool inside = load && t < rows;
        acc[t][0] = inside ? _mm512_maskz_loadu_ps(mask0, c + t * ldc) : _mm512_setzero_ps();
        acc[t][1] = inside ? _mm512_maskz_loadu_ps(mask1, c + t * ldc + 16) : _mm512_setzero_ps();
    }
    for (std::int64_t s = 0; s < steps; ++s) {
        const __m512 w0 = _mm512_loadu_ps(panel + s * kPanel);
        const __m512 w1 = _mm512_loadu_ps(panel + s * kPanel + 16);
#pragma GCC unroll 12
        for (int t = 0; t < kRows; ++t) {
            const __m512 x = _mm512_set1_ps(a[s * kRowsPerBlock + t]);
            acc[t][0] = _mm512_fmadd_ps(x, w0, acc[t][0]);
            acc[t][1] = _mm512_fmadd_ps(x, w1, acc[t][1]);
        }
    }
#pragma GCC unroll 12
    for (int t = 0; t < kRows; ++t)
        if (t < rows) {
            _mm512_mask_storeu_ps(c + t * ldc, mask0, acc[t][0]);
            _mm512_mask_storeu_ps(c + t * ldc + 16, mask1, acc[t][1]);
        }
}

// Transposes 16 × 16 floats: r[i] lane j becomes r[j] lane i.
QUILLORA_AVX512 __attribute__((always_inline)) inline void transpose16(__m512* r) {
    __m512 t[16];
#pragma GCC unroll 8
    for (int i = 0; i < 16; i += 2) {
        t[i] = _mm512_unpacklo_ps(r[i], r[i + 1]);
        t[i + 1] = _mm512_unpackhi_ps(r[i], r[i + 1]);
    }
    __m512 u[16];
#pragma GCC unroll 4
    for (int a = 0; a < 16; a += 4) {
        u[a] = _mm512_shuffle_ps(t[a], t[a + 2], 0x44);
        u[a + 1] = _mm512_shuffle_ps(t[a], t[a + 2], 0xEE);
        u[a + 2] = _mm512_shuffle_ps(t[a + 1], t[a + 3], 0x44);
        u[a + 3] = _mm512_shuffle_ps(t[a + 1], t[a + 3], 0xEE);
    }
#pragma GCC unroll 4
    for (int b = 0; b < 4; ++b) {
        const __m512 v0 = _mm512_shuffle_f32x4(u[b], u[4 + b], 0x44);
        const __m512 v1 = _mm512_shuffle_f32x4(u[b], u[4 + b], 0xEE);
        const __m512 v2 = _mm512_shuffle_f32x4(u[8 + b], u[12 + b], 0x44);
        const __m512 v3 = _mm512_shuffle_f32x4(u[8 + b], u[12 + b], 0xEE);
        r[b] = _mm512_shuffle_f32x4(v0, v2, 0x88);
        r[4 + b] = _mm512_shuffle_f32x4(v0, v2, 0xDD);
        r[8 + b] = _mm512_shuffle_f32x4(v1, v3, 0x88);
        r[12 + b] = _mm512_shuffle_f32x4(v1, v3, 0xDD);
    }
}

// 16 steps of row i as f32 from s on (s a multiple of 16): bf16 widens exactly, as its bits are
// the top half of an f32; codes become scale · code + bias with one rounding, as dequantizing does.
template <typename T>
QUILLORA_AVX512 __attribute__((always_inline)) inline __m512 load16(const PlainRows<T>& rows, std::int64_t i,
                                                                    std::int64_t s) {
    if constexpr (std::is_same_v<T, float>) {
        return _mm512_loadu_ps(rows.at(i, s));
    } else {
        const __m256i bits = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows.at(i, s)));
        return _mm512_castsi512_ps(_mm512_slli_epi32(_mm512_cvtepu16_epi32(bits), 16));
    }
}
template <int kBits, Dtype kScale>
QUILLORA_AVX512 __attribute__((always_inline)) inline __m512 load16(const CodeRows<kBits, kScale>& rows, std::int64_t i,
                                                                    std::int64_t s) {
    const __m128i codes = codesOf<16>(rows, i, s);
    const __m512 q = _mm512_cvtepi32_ps(_mm512_cvtepu8_epi32(codes));
    return _mm512_fmadd_ps(q, _mm512_set1_ps(rows.scale(i, s)), _mm512_set1_ps(rows.bias(i, s)));
}

// Loads 16 steps from s on of `count` rows (zeros for the rest of 16) and turns them, so that r[j]
// holds step s + j of every row.
template <class Rows>
QUILLORA_AVX512 __attribute__((always_inline)) inline void loadTurned(const Rows& rows, std::int64_t s,
                                                                      std::int64_t count, __m512* r) {
#pragma GCC unroll 16
    for (int i = 0; i < 16; ++i) r[i] = i < count ? load16(rows, i, s) : _mm512_setzero_ps();
    transpose16(r);
}

QUILLORA_AVX512 void packInputs512(const float* a, std::int64_t m, std::int64_t k, std::int64_t blockBegin,
                                   std::int64_t blockEnd, float* out) {
    const std::int64_t blocks = (m + kRowsPerBlock - 1) / kRowsPerBlock;
    const __mmask16 block = maskOf(kRowsPerBlock);
    for (std::int64_t s0 = 0; s0 < k; s0 += kSlice) {
        const std::int64_t steps = std::min(kSlice, k - s0);
        for (std::int64_t b = blockBegin; b < blockEnd; ++b) {
            float* target = out + s0 * blocks * kRowsPerBlock + b * steps * kRowsPerBlock;
            const std::int64_t rows = std::min<std::int64_t>(kRowsPerBlock, m - b * kRowsPerBlock);
            const float* first = a + b * kRowsPerBlock * k + s0;
            // 16 steps of the block's rows at a time, turned so that each step's rows are one vector.
            std::int64_t s = 0;
            for (; s + 16 <= steps; s += 16) {
                __m512 r[16];
                loadTurned(PlainRows<float>{first, k}, s, rows, r);
#pragma GCC unroll 16
                for (int j = 0; j < 16; ++j) _mm512_mask_storeu_ps(target + (s + j) * kRowsPerBlock, block, r[j]);
            }
            for (; s < steps; ++s)
                for (int t = 0; t < kRowsPerBlock; ++t)
                    target[s * kRowsPerBlock + t] = t < rows ? first[t * k + s] : 0.0f;
        }
    }
}

template <class Rows>
QUILLORA_AVX512 void packWeights512(const Rows& rows, std::int64_t count, std::int64_t k, std::int64_t first,
                                    float* out) {
    float* panel = out + first / kPanel * kPanel * k;
    const std::int64_t lane = first % kPanel;
    const __mmask16 valid = maskOf(count);
    std::int64_t s = 0;
    for (; s + 16 <= k; s += 16) {
        __m512 r[16];
        loadTurned(rows, s, count, r);
#pragma GCC unroll 16
        for (int j = 0; j < 16; ++j) _mm512_storeu_ps(panel + (s + j) * kPanel + lane, r[j]);
    }
    for (; s < k; ++s) {
        float column[16];
        for (int i = 0; i < 16; ++i) column[i] = i < count ? rows.value(i, s) : 0.0f;
        _mm512_storeu_ps(panel + s * kPanel + lane, _mm512_maskz_loadu_ps(valid, column));
    }
}

QUILLORA_AVX512 void product512(const float* a, std::int64_t m, const float* b, std::int64_t n, std::int64_t k,
                                float* c, std::int64_t ldc, bool accumulate) {
    const std::int64_t blocks = (m + kRowsPerBlock - 1) / kRowsPerBlock;
    const std::int64_t panels = (n + kPanel - 1) / kPanel;
    for (std::int64_t s0 = 0; s0 < k; s0 += kSlice) {
        const std::int64_t steps = std::min(kSlice, k - s0);
        const bool load = accumulate || s0 > 0;
        for (std::int64_t p = 0; p < panels; ++p) {
            const float* panel = b + (p * k + s0) * kPanel;
            const std::int64_t columns = std::min<std::int64_t>(kPanel, n - p * kPanel);
            const __mmask16 mask0 = maskOf(columns);
            const __mmask16 mask1 = maskOf(columns - 16);
            for (std::int64_t i = 0; i < blocks; ++i) {
                const int rows = static_cast<int>(std::min<std::int64_t>(kRowsPerBlock, m - i * kRowsPerBlock));
                const auto run = rows > kRowsPerBlock / 2 ? block<kRowsPerBlock> : block<kRowsPerBlock / 2>;
                run(a + (s0 * blocks + i * steps) * kRowsPerBlock, panel, steps,
                    c + i * kRowsPerBlock * ldc + p * kPanel, ldc, rows, load, mask0, mask1);
            }
        }
    }
}

// The AVX2 quarter block: 6 input rows × 16 weight rows, 12 sums in registers.
constexpr int kQuarterRows = kRowsPerBlock / 2;
constexpr int kQuarterColumns = kPanel / 2;

// Lanes [0, n) of 8 set, for masked loads and stores.
QUILLORA_AVX2 inline __m256i laneMask(std::int64_t n) {
    const auto count = static_cast<int>(std::clamp<std::int64_t>(n, 0, 8));
    return _mm256_cmpgt_epi32(_mm256_set1_epi32(count), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
}

// c rows [0, rows) of a quarter, columns [0, 16) masked unless `full`, += or = its inputs · weights
// over `steps` steps of k; `a` and `panel` point at the quarter's first row and column of the
// packed step. Masked stores are slow on AMD's cores, so only a panel's last columns take them.
QUILLORA_AVX2 void quarter(const float* __restrict a, const float* __restrict panel, std::int64_t steps,
                           float* __restrict c, std::int64_t ldc, int rows, bool load, bool full, __m256i mask0,
                           __m256i mask1) {
    __m256 acc[kQuarterRows][2];
#pragma GCC unroll 6
    for (int t = 0; t < kQuarterRows; ++t) {
        const bool inside = load && t < rows;
        acc[t][0] = !inside ? _mm256_setzero_ps()
                    : full  ? _mm256_loadu_ps(c + t * ldc)
                            : _mm256_maskload_ps(c + t * ldc, mask0);
        acc[t][1] = !inside ? _mm256_setzero_ps()
                    : full  ? _mm256_loadu_ps(c + t * ldc + 8)
                            : _mm256_maskload_ps(c + t * ldc + 8, mask1);
    }
    for (std::int64_t s = 0; s < steps; ++s) {
        const __m256 w0 = _mm256_loadu_ps(panel + s * kPanel);
        const __m256 w1 = _mm256_loadu_ps(panel + s * kPanel + 8);
#pragma GCC unroll 6
        for (int t = 0; t < kQuarterRows; ++t) {
            const __m256 x = _mm256_broadcast_ss(a + s * kRowsPerBlock + t);
            acc[t][0] = _mm256_fmadd_ps(x, w0, acc[t][0]);
            acc[t][1] = _mm256_fmadd_ps(x, w1, acc[t][1]);
        }
    }
#pragma GCC unroll 6
    for (int t = 0; t < kQuarterRows; ++t) {
        if (t < rows && full) {
            _mm256_storeu_ps(c + t * ldc, acc[t][0]);
            _mm256_storeu_ps(c + t * ldc + 8, acc[t][1]);
        } else if (t < rows) {
            _mm256_maskstore_ps(c + t * ldc, mask0, acc[t][0]);
            _mm256_maskstore_ps(c + t * ldc + 8, mask1, acc[t][1]);
        }
    }
}

// Transposes 8 × 8 floats: r[i] lane j becomes r[j] lane i.
QUILLORA_AVX2 __attribute__((always_inline)) inline void transpose8(__m256* r) {
    __m256 t[8];
#pragma GCC unroll 4
    for (int i = 0; i < 8; i += 2) {
        t[i] = _mm256_unpacklo_ps(r[i], r[i + 1]);
        t[i + 1] = _mm256_unpackhi_ps(r[i], r[i + 1]);
    }
    __m256 u[8];
#pragma GCC unroll 2
    for (int a = 0; a < 8; a += 4) {
        u[a] = _mm256_shuffle_ps(t[a], t[a + 2], 0x44);
        u[a + 1] = _mm256_shuffle_ps(t[a], t[a + 2], 0xEE);
        u[a + 2] = _mm256_shuffle_ps(t[a + 1], t[a + 3], 0x44);
        u[a + 3] = _mm256_shuffle_ps(t[a + 1], t[a + 3], 0xEE);
    }
#pragma GCC unroll 4
    for (int b = 0; b < 4; ++b) {
        r[b] = _mm256_permute2f128_ps(u[b], u[4 + b], 0x20);
        r[4 + b] = _mm256_permute2f128_ps(u[b], u[4 + b], 0x31);
    }
}

// 8 steps of row i as f32 from s on (s a multiple of 8), as load16 gives them.
template <typename T>
QUILLORA_AVX2 __attribute__((always_inline)) inline __m256 load8(const PlainRows<T>& rows, std::int64_t i,
                                                                 std::int64_t s) {
    if constexpr (std::is_same_v<T, float>) {
        return _mm256_loadu_ps(rows.at(i, s));
    } else {
        const __m128i bits = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows.at(i, s)));
        return _mm256_castsi256_ps(_mm256_slli_epi32(_mm256_cvtepu16_epi32(bits), 16));
    }
}
template <int kBits, Dtype kScale>
QUILLORA_AVX2 __attribute__((always_inline)) inline __m256 load8(const CodeRows<kBits, kScale>& rows, std::int64_t i,
                                                                 std::int64_t s) {
    const __m128i codes = codesOf<8>(rows, i, s);
    const __m256 q = _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(codes));
    return _mm256_fmadd_ps(q, _mm256_set1_ps(rows.scale(i, s)), _mm256_set1_ps(rows.bias(i, s)));
}

// 16 steps of row i from s on (s a multiple of 16) as two halves: codes read their scale and bias
// once for both.
template <typename T>
QUILLORA_AVX2 __attribute__((always_inline)) inline void load8x2(const PlainRows<T>& rows, std::int64_t i,
                                                                 std::int64_t s, __m256& low, __m256& high) {
    low = load8(rows, i, s);
    high = load8(rows, i, s + 8);
}
template <int kBits, Dtype kScale>
QUILLORA_AVX2 __attribute__((always_inline)) inline void load8x2(const CodeRows<kBits, kScale>& rows, std::int64_t i,
                                                                 std::int64_t s, __m256& low, __m256& high) {
    const __m128i codes = codesOf<16>(rows, i, s);
    const __m256 scale = _mm256_set1_ps(rows.scale(i, s));
    const __m256 bias = _mm256_set1_ps(rows.bias(i, s));
    low = _mm256_fmadd_ps(_mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(codes)), scale, bias);
    high = _mm256_fmadd_ps(_mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_unpackhi_epi64(codes, codes))), scale, bias);
}

// Loads 8 steps from s on of rows [firstRow, firstRow + count) (zeros past them, 8 rows at most)
// and turns them, so that r[j] holds step s + j of every row.
template <class Rows>
QUILLORA_AVX2 __attribute__((always_inline)) inline void loadTurned8(const Rows& rows, std::int64_t firstRow,
                                                                     std::int64_t s, std::int64_t count, __m256* r) {
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) r[i] = i < count ? load8(rows, firstRow + i, s) : _mm256_setzero_ps();
    transpose8(r);
}

QUILLORA_AVX2 void packInputsAvx2(const float* a, std::int64_t m, std::int64_t k, std::int64_t blockBegin,
                                  std::int64_t blockEnd, float* out) {
    const std::int64_t blocks = (m + kRowsPerBlock - 1) / kRowsPerBlock;
    for (std::int64_t s0 = 0; s0 < k; s0 += kSlice) {
        const std::int64_t steps = std::min(kSlice, k - s0);
        for (std::int64_t b = blockBegin; b < blockEnd; ++b) {
            float* target = out + s0 * blocks * kRowsPerBlock + b * steps * kRowsPerBlock;
            const std::int64_t rows = std::min<std::int64_t>(kRowsPerBlock, m - b * kRowsPerBlock);
            const float* first = a + b * kRowsPerBlock * k + s0;
            // 8 steps of rows 0-7, then of rows 8-11, turned.
            std::int64_t s = 0;
            for (; s + 8 <= steps; s += 8) {
                __m256 r[8];
                loadTurned8(PlainRows<float>{first, k}, 0, s, rows, r);
#pragma GCC unroll 8
                for (int j = 0; j < 8; ++j) _mm256_storeu_ps(target + (s + j) * kRowsPerBlock, r[j]);
                loadTurned8(PlainRows<float>{first, k}, 8, s, rows - 8, r);
#pragma GCC unroll 8
                for (int j = 0; j < 8; ++j)
                    _mm_storeu_ps(target + (s + j) * kRowsPerBlock + 8, _mm256_castps256_ps128(r[j]));
            }
            for (; s < steps; ++s)
                for (int t = 0; t < kRowsPerBlock; ++t)
                    target[s * kRowsPerBlock + t] = t < rows ? first[t * k + s] : 0.0f;
        }
    }
}

template <class Rows>
QUILLORA_AVX2 void packWeightsAvx2(const Rows& rows, std::int64_t count, std::int64_t k, std::int64_t first,
                                   float* out) {
    float* panel = out + first / kPanel * kPanel * k;
    const std::int64_t lane = first % kPanel;
    std::int64_t s = 0;
    for (; s + 16 <= k; s += 16)
        for (int half = 0; half < 16; half += 8) {
            __m256 low[8];
            __m256 high[8];
#pragma GCC unroll 8
            for (int i = 0; i < 8; ++i) {
                if (half + i < count) {
                    load8x2(rows, half + i, s, low[i], high[i]);
                } else {
                    low[i] = _mm256_setzero_ps();
                    high[i] = _mm256_setzero_ps();
                }
            }
            transpose8(low);
            transpose8(high);
#pragma GCC unroll 8
            for (int j = 0; j < 8; ++j) {
                _mm256_storeu_ps(panel + (s + j) * kPanel + lane + half, low[j]);
                _mm256_storeu_ps(panel + (s + 8 + j) * kPanel + lane + half, high[j]);
            }
        }
    for (; s + 8 <= k; s += 8)
        for (int half = 0; half < 16; half += 8) {
            __m256 r[8];
            loadTurned8(rows, half, s, count - half, r);
#pragma GCC unroll 8
            for (int j = 0; j < 8; ++j) _mm256_storeu_ps(panel + (s + j) * kPanel + lane + half, r[j]);
        }
    for (; s < k; ++s)
        for (int i = 0; i < 16; ++i) panel[s * kPanel + lane + i] = i < count ? rows.value(i, s) : 0.0f;
}

QUILLORA_AVX2 void productAvx2(const float* a, std::int64_t m, const float* b, std::int64_t n, std::int64_t k, float* c,
                               std::int64_t ldc, bool accumulate) {
    const std::int64_t blocks = (m + kRowsPerBlock - 1) / kRowsPerBlock;
    const std::int64_t panels = (n + kPanel - 1) / kPanel;
    for (std::int64_t s0 = 0; s0 < k; s0 += kSlice) {
        const std::int64_t steps = std::min(kSlice, k - s0);
        const bool load = accumulate || s0 > 0;
        for (std::int64_t g = 0; g < blocks; g += kBlockGroup) {
            const std::int64_t groupEnd = std::min(blocks, g + kBlockGroup);
            for (std::int64_t p = 0; p < panels; ++p) {
                const float* panel = b + (p * k + s0) * kPanel;
                const std::int64_t columns = std::min<std::int64_t>(kPanel, n - p * kPanel);
                // Each half of the panel's slice stays in the first cache while the group passes.
                for (std::int64_t h = 0; h * kQuarterColumns < columns; ++h) {
                    const std::int64_t left = columns - h * kQuarterColumns;
                    const bool full = left >= kQuarterColumns;
                    const __m256i mask0 = laneMask(left);
                    const __m256i mask1 = laneMask(left - 8);
                    for (std::int64_t i = g; i < groupEnd; ++i) {
                        const std::int64_t rows = std::min<std::int64_t>(kRowsPerBlock, m - i * kRowsPerBlock);
                        const float* inputs = a + (s0 * blocks + i * steps) * kRowsPerBlock;
                        for (std::int64_t u = 0; u * kQuarterRows < rows; ++u)
                            quarter(inputs + u * kQuarterRows, panel + h * kQuarterColumns, steps,
                                    c + (i * kRowsPerBlock + u * kQuarterRows) * ldc + p * kPanel + h * kQuarterColumns,
                                    ldc, static_cast<int>(rows - u * kQuarterRows), load, full, mask0, mask1);
                    }
                }
            }
        }
    }
}

enum class Kernel { none, avx2, avx512 };

Kernel detected() {
    if (__builtin_cpu_supports("avx512f")) return Kernel::avx512;
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) return Kernel::avx2;
    return Kernel::none;
}

std::atomic<bool> g_avx2ForTest{false};

Kernel kernel() {
    static const Kernel best = detected();
    return best == Kernel::none ? best : g_avx2ForTest.load(std::memory_order_relaxed) ? Kernel::avx2 : best;
}

template <class Rows>
void packWeights(const Rows& rows, std::int64_t count, std::int64_t k, std::int64_t first, float* out) {
    if (kernel() == Kernel::avx512)
        packWeights512(rows, count, k, first, out);
    else
        packWeightsAvx2(rows, count, k, first, out);
}

}  // namespace

bool has_float_products() { return kernel() != Kernel::none; }

bool has_full_block_float_products() { return kernel() == Kernel::avx512; }

void use_avx2_float_products_for_test(bool enabled) { g_avx2ForTest.store(enabled, std::memory_order_relaxed); }

std::size_t packed_inputs_floats(std::int64_t m, std::int64_t k) {
    return static_cast<std::size_t>((m + kRowsPerBlock - 1) / kRowsPerBlock * kRowsPerBlock * k);
}

std::size_t packed_weights_floats(std::int64_t n, std::int64_t k) {
    return static_cast<std::size_t>((n + kPanel - 1) / kPanel * kPanel * k);
}

void pack_inputs_f32(const float* a, std::int64_t m, std::int64_t k, std::int64_t blockBegin, std::int64_t blockEnd,
                     float* out) {
    if (kernel() == Kernel::avx512)
        packInputs512(a, m, k, blockBegin, blockEnd, out);
    else
        packInputsAvx2(a, m, k, blockBegin, blockEnd, out);
}

void pack_weights_f32(const float* rows, std::int64_t count, std::int64_t k, std::int64_t first, float* out) {
    packWeights(PlainRows<float>{rows, k}, count, k, first, out);
}

void pack_weights_bf16(const std::uint16_t* rows, std::int64_t count, std::int64_t k, std::int64_t first, float* out) {
    packWeights(PlainRows<std::uint16_t>{rows, k}, count, k, first, out);
}

void pack_weights_q(const QuantizedWeight& w, std::int64_t rowBegin, std::int64_t count, std::int64_t first,
                    float* out) {
    const void* scales = w.scales;
    const void* biases = w.biases;
    std::int64_t firstGroup = rowBegin * w.groupsPerRow();
    // f16 scales and biases of these rows are widened once, not one at a time every 16 steps.
    thread_local std::vector<float> widened;
    if (w.scaleType == Dtype::f16) {
        const std::int64_t n = count * w.groupsPerRow();
        widened.resize(static_cast<std::size_t>(2 * n));
        for (std::int64_t i = 0; i < n; ++i) {
            const auto index = static_cast<std::size_t>(firstGroup + i);
            widened[static_cast<std::size_t>(i)] = loadFloat(w.scales, Dtype::f16, index);
            widened[static_cast<std::size_t>(n + i)] = loadFloat(w.biases, Dtype::f16, index);
        }
        scales = widened.data();
        biases = widened.data() + n;
        firstGroup = 0;
    }
    const auto pack = [&]<int kBits>() {
        if (w.scaleType == Dtype::bf16)
            packWeights(CodeRows<kBits, Dtype::bf16>(w, rowBegin, scales, biases, firstGroup), count, w.in, first, out);
        else
            packWeights(CodeRows<kBits, Dtype::f32>(w, rowBegin, scales, biases, firstGroup), count, w.in, first, out);
    };
    if (w.bits == 8)
        pack.operator()<8>();
    else
        pack.operator()<4>();
}

void pack_weight_rows_f32(const float* b, std::int64_t n, std::int64_t k, float* out) {
    const std::int64_t padded = (n + kPanel - 1) / kPanel * kPanel;
    for (std::int64_t r = 0; r < padded; r += 16)
        pack_weights_f32(b + std::min(r, n) * k, std::clamp<std::int64_t>(n - r, 0, 16), k, r, out);
}

void product_packed_f32(const float* a, std::int64_t m, const float* b, std::int64_t n, std::int64_t k, float* c,
                        std::int64_t ldc, bool accumulate) {
    if (kernel() == Kernel::avx512)
        product512(a, m, b, n, k, c, ldc, accumulate);
    else
        productAvx2(a, m, b, n, k, c, ldc, accumulate);
}

}  // namespace quillora::ml::kernels
