// Many-row f32 products: c = a · bᵀ with both sides packed for a register block of 12 input rows
// × 32 weight rows. On AVX-512 its 24 sums stay in registers while one step of k costs two loads
// of weights, twelve broadcasts of inputs and 24 multiply-adds; AVX2 has half the registers and
// half the lanes, so it takes the block in quarters of 6 rows × 16 columns over the same packing.
// Each sum runs through the steps of k in the same order either way, so both give the same bits.
// The loops, packing and tails are written once in float_product-inl.h; each target's `Isa` gives
// its registers, loads, stores and register block.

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

// Bytes ahead of the steps being packed that each row is fetched from: the weights come from
// memory, and sixteen rows at once are more streams than the hardware prefetchers follow.
constexpr std::int64_t kFetchAhead = 1024;

// Weight rows for packing, row i and step s counted from the first row to pack: f32 or bf16 rows
// `stride` apart.
template <typename T>
struct PlainRows {
    static constexpr int kBitsPerStep = 8 * sizeof(T);

    const T* first;
    std::int64_t stride;

    [[nodiscard]] const void* bytesAt(std::int64_t i, std::int64_t s) const { return at(i, s); }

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

// Rows from rowBegin on of a weight of kBits-bit codes with f32 scales and biases, dequantized as
// they are packed. Its groups hold a power of two steps, a multiple of 16, so the 16 steps
// packed together share one scale and bias.
template <int kBits>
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

    static constexpr int kBitsPerStep = kBits;

    [[nodiscard]] const std::uint8_t* bytes(std::int64_t i) const { return first + i * rowBytes; }
    [[nodiscard]] const void* bytesAt(std::int64_t i, std::int64_t s) const { return bytes(i) + s * kBits / 8; }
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
        float value = 0.0f;
        std::memcpy(&value, table + index * 4, 4);
        return value;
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
template <int n, int kBits>
__attribute__((always_inline)) inline __m128i codesOf(const CodeRows<kBits>& rows, std::int64_t i, std::int64_t s) {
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

// Lines of memory fetched into the second cache a few at a time, between register blocks.
struct Fetch {
    const char* next;
    const char* end;

    void some(std::int64_t lines) {
        for (; lines > 0 && next < end; --lines, next += 64) _mm_prefetch(next, _MM_HINT_T1);
    }
};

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

// The AVX-512 side: the whole block in registers; a panel's 32 columns at once for all blocks.
#pragma GCC push_options
#pragma GCC target("avx512f")
namespace avx512 {

struct Isa {
    using V = __m512;
    static constexpr int kLanes = 16;
    static constexpr std::int64_t kBlockGroup = std::int64_t{1} << 40;  // all of them
    static constexpr std::int64_t kColumns = kPanel;

    static V zero() { return _mm512_setzero_ps(); }
    static V set(float x) { return _mm512_set1_ps(x); }
    static V load(const float* p) { return _mm512_loadu_ps(p); }
    static V widen(const std::uint16_t* p) {
        const __m256i bits = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        return _mm512_castsi512_ps(_mm512_slli_epi32(_mm512_cvtepu16_epi32(bits), 16));
    }
    static V codes(__m128i bytes, int /*part: always 0*/) { return _mm512_cvtepi32_ps(_mm512_cvtepu8_epi32(bytes)); }
    static V fmadd(V a, V b, V c) { return _mm512_fmadd_ps(a, b, c); }
    static void store(float* p, V v) { _mm512_storeu_ps(p, v); }
    // Lanes [0, n) of v.
    static void storeFirst(float* p, V v, int n) { _mm512_mask_storeu_ps(p, maskOf(n), v); }

    static V unpackLow(V a, V b) { return _mm512_unpacklo_ps(a, b); }
    static V unpackHigh(V a, V b) { return _mm512_unpackhi_ps(a, b); }
    template <int kImmediate>
    static V shuffle(V a, V b) {
        return _mm512_shuffle_ps(a, b, kImmediate);
    }
    static void turnLanes(const V* u, V* r) {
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

    struct Masks {
        __mmask16 low;
        __mmask16 high;
    };
    static Masks masks(std::int64_t columns) { return {maskOf(columns), maskOf(columns - 16)}; }
    static void run(const float* a, const float* panel, std::int64_t steps, float* c, std::int64_t ldc,
                    std::int64_t rows, bool load, const Masks& masks) {
        const auto block = rows > kRowsPerBlock / 2 ? kernels::block<kRowsPerBlock> : kernels::block<kRowsPerBlock / 2>;
        block(a, panel, steps, c, ldc, static_cast<int>(rows), load, masks.low, masks.high);
    }
};
using V = Isa::V;
constexpr int kLanes = Isa::kLanes;

#include "ml/kernels/float_product-inl.h"

}  // namespace avx512
#pragma GCC pop_options

// The AVX2 side: the block in quarters, half a panel's columns at a time for groups of kBlockGroup blocks.
#pragma GCC push_options
#pragma GCC target("avx2,fma")
namespace avx2 {

struct Isa {
    using V = __m256;
    static constexpr int kLanes = 8;
    static constexpr std::int64_t kBlockGroup = kernels::kBlockGroup;
    static constexpr std::int64_t kColumns = kQuarterColumns;

    static V zero() { return _mm256_setzero_ps(); }
    static V set(float x) { return _mm256_set1_ps(x); }
    static V load(const float* p) { return _mm256_loadu_ps(p); }
    static V widen(const std::uint16_t* p) {
        const __m128i bits = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        return _mm256_castsi256_ps(_mm256_slli_epi32(_mm256_cvtepu16_epi32(bits), 16));
    }
    // The bytes of half `part` of 16 codes.
    static V codes(__m128i bytes, int part) {
        return _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(part == 0 ? bytes : _mm_unpackhi_epi64(bytes, bytes)));
    }
    static V fmadd(V a, V b, V c) { return _mm256_fmadd_ps(a, b, c); }
    static void store(float* p, V v) { _mm256_storeu_ps(p, v); }
    // Lanes [0, n) of v, for n 8 or 4.
    static void storeFirst(float* p, V v, int n) {
        if (n >= 8)
            _mm256_storeu_ps(p, v);
        else
            _mm_storeu_ps(p, _mm256_castps256_ps128(v));
    }

    static V unpackLow(V a, V b) { return _mm256_unpacklo_ps(a, b); }
    static V unpackHigh(V a, V b) { return _mm256_unpackhi_ps(a, b); }
    template <int kImmediate>
    static V shuffle(V a, V b) {
        return _mm256_shuffle_ps(a, b, kImmediate);
    }
    static void turnLanes(const V* u, V* r) {
#pragma GCC unroll 4
        for (int b = 0; b < 4; ++b) {
            r[b] = _mm256_permute2f128_ps(u[b], u[4 + b], 0x20);
            r[4 + b] = _mm256_permute2f128_ps(u[b], u[4 + b], 0x31);
        }
    }

    struct Masks {
        bool full;
        __m256i low;
        __m256i high;
    };
    static Masks masks(std::int64_t left) { return {left >= kQuarterColumns, laneMask(left), laneMask(left - 8)}; }
    static void run(const float* a, const float* panel, std::int64_t steps, float* c, std::int64_t ldc,
                    std::int64_t rows, bool load, const Masks& masks) {
        for (std::int64_t u = 0; u * kQuarterRows < rows; ++u)
            quarter(a + u * kQuarterRows, panel, steps, c + u * kQuarterRows * ldc, ldc,
                    static_cast<int>(rows - u * kQuarterRows), load, masks.full, masks.low, masks.high);
    }
};
using V = Isa::V;
constexpr int kLanes = Isa::kLanes;

#include "ml/kernels/float_product-inl.h"

}  // namespace avx2
#pragma GCC pop_options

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
        avx512::packWeights(rows, count, k, first, out);
    else
        avx2::packWeights(rows, count, k, first, out);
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
        avx512::packInputs(a, m, k, blockBegin, blockEnd, out);
    else
        avx2::packInputs(a, m, k, blockBegin, blockEnd, out);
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
    // f16 and bf16 scales and biases of these rows are widened once, so that packing broadcasts
    // each straight from memory instead of widening it in scalar code every 16 steps.
    thread_local std::vector<float> widened;
    if (w.scaleType != Dtype::f32) {
        const std::int64_t n = count * w.groupsPerRow();
        widened.resize(static_cast<std::size_t>(2 * n));
        const auto widen = [&w](const void* table, std::size_t index) {
            if (w.scaleType != Dtype::bf16) return loadFloat(table, w.scaleType, index);
            std::uint16_t bits = 0;
            std::memcpy(&bits, static_cast<const unsigned char*>(table) + index * 2, 2);
            return std::bit_cast<float>(std::uint32_t{bits} << 16);
        };
        for (std::int64_t i = 0; i < n; ++i) {
            const auto index = static_cast<std::size_t>(firstGroup + i);
            widened[static_cast<std::size_t>(i)] = widen(w.scales, index);
            widened[static_cast<std::size_t>(n + i)] = widen(w.biases, index);
        }
        scales = widened.data();
        biases = widened.data() + n;
        firstGroup = 0;
    }
    const auto pack = [&]<int kBits>() {
        packWeights(CodeRows<kBits>(w, rowBegin, scales, biases, firstGroup), count, w.in, first, out);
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
                        std::int64_t ldc, bool accumulate, const void* fetch, std::int64_t fetchBytes) {
    Fetch ahead{static_cast<const char*>(fetch),
                static_cast<const char*>(fetch) + std::max<std::int64_t>(fetchBytes, 0)};
    if (kernel() == Kernel::avx512)
        avx512::product(a, m, b, n, k, c, ldc, accumulate, ahead);
    else
        avx2::product(a, m, b, n, k, c, ldc, accumulate, ahead);
}

}  // namespace quillora::ml::kernels
