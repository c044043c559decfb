// Many-row products of quantized weights with quantized inputs on AVX-512 VNNI. Each panel of 32
// weight rows is repacked twice: as pairs of int16 codes that vpdpwssd multiplies with a broadcast
// pair of int16 input steps, and as quads of u8 codes that vpdpbusd multiplies with four int8
// steps of the inputs' residuals. The sums are exact integers and meet their scales once per
// group; together the two inputs are as precise as f32.

#include "ml/kernels/kernels.h"

// GCC 12 takes the deliberately undefined vectors inside the AVX-512 intrinsics for
// uninitialised reads.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

namespace quillora::ml::kernels {
namespace {

constexpr int kPanel = 32;  // weight rows per panel: two vectors of 16 lanes
constexpr int kTokens = 6;  // input rows per register block
// Code pairs of one panel slice: 32 rows × 256 pairs × 4 bytes stay in the core's first cache
// while every input row passes over them.
constexpr std::int64_t kSlicePairs = 256;

#define QUILLORA_VNNI __attribute__((target("avx512f,avx512bw,avx512vl,avx512vnni")))

// 32 codes of one row from read position `at` on (see permute_input_f32), one per byte.
QUILLORA_VNNI inline __m256i readOrderBytes(const std::uint8_t* row, int bits, int groupSize, std::int64_t at)
{
    if (bits == 8)
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + at));
    const std::int64_t half = groupSize / 2; // bytes of a group, and codes of one plane
    const std::int64_t group = at / groupSize;
    const std::int64_t within = at % groupSize;
    const __m256i low = _mm256_set1_epi8(0x0F);
    if (half >= 32) {
        const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + group * half + within % half));
        return within < half ? _mm256_and_si256(bytes, low) : _mm256_and_si256(_mm256_srli_epi16(bytes, 4), low);
    }
    // A group of 32: its 16 bytes give both planes.
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + group * half));
    const __m128i planeLow = _mm_and_si128(bytes, _mm_set1_epi8(0x0F));
    const __m128i planeHigh = _mm_and_si128(_mm_srli_epi16(bytes, 4), _mm_set1_epi8(0x0F));
    return _mm256_set_m128i(planeHigh, planeLow);
}

// Transposes 16 × 16 int32 lanes in place: r[i] lane j becomes r[j] lane i.
QUILLORA_VNNI inline void transpose16(__m512i* r)
{
    __m512i t[16];
#pragma GCC unroll 8
    for (int i = 0; i < 16; i += 2) {
        t[i] = _mm512_unpacklo_epi32(r[i], r[i + 1]);
        t[i + 1] = _mm512_unpackhi_epi32(r[i], r[i + 1]);
    }
    __m512i u[16];
#pragma GCC unroll 4
    for (int a = 0; a < 16; a += 4) {
        u[a] = _mm512_unpacklo_epi64(t[a], t[a + 2]);
        u[a + 1] = _mm512_unpackhi_epi64(t[a], t[a + 2]);
        u[a + 2] = _mm512_unpacklo_epi64(t[a + 1], t[a + 3]);
        u[a + 3] = _mm512_unpackhi_epi64(t[a + 1], t[a + 3]);
    }
    // Lane L of u[4a + b] now holds element 4L + b of rows 4a … 4a + 3.
#pragma GCC unroll 4
    for (int b = 0; b < 4; ++b) {
        const __m512i v0 = _mm512_shuffle_i32x4(u[b], u[4 + b], 0x44);
        const __m512i v1 = _mm512_shuffle_i32x4(u[b], u[4 + b], 0xEE);
        const __m512i v2 = _mm512_shuffle_i32x4(u[8 + b], u[12 + b], 0x44);
        const __m512i v3 = _mm512_shuffle_i32x4(u[8 + b], u[12 + b], 0xEE);
        r[b] = _mm512_shuffle_i32x4(v0, v2, 0x88);
        r[4 + b] = _mm512_shuffle_i32x4(v0, v2, 0xDD);
        r[8 + b] = _mm512_shuffle_i32x4(v1, v3, 0x88);
        r[12 + b] = _mm512_shuffle_i32x4(v1, v3, 0xDD);
    }
}

// One panel in the product's layout: pairs[p · 32 + c] holds read-order codes 2p and 2p + 1 of
// row c as two int16, quads[q · 32 + c] codes 4q … 4q + 3 as four u8, scales and biases
// [group · 32 + c] in f32; rows past the weight are zeros.
struct Panel {
    std::uint32_t* pairs;
    std::uint32_t* quads;
    float* scales;
    float* biases;
};

Panel panelIn(const QuantizedWeight& w, void* scratch)
{
    auto* pairs = static_cast<std::uint32_t*>(scratch);
    auto* quads = pairs + w.in / 2 * kPanel;
    auto* scales = reinterpret_cast<float*>(quads + w.in / 4 * kPanel);
    return {pairs, quads, scales, scales + w.groupsPerRow() * kPanel};
}

QUILLORA_VNNI void pack(const QuantizedWeight& w, std::int64_t r0, std::int64_t rows, const Panel& panel)
{
    const std::int64_t rowBytes = w.wordsPerRow() * 4;
    const auto* base = reinterpret_cast<const std::uint8_t*>(w.words);
    for (int c0 = 0; c0 < kPanel; c0 += 16) {
        const auto row = [&](int i) { return base + (r0 + c0 + i) * rowBytes; };
        for (std::int64_t at = 0; at < w.in; at += 32) {
            __m512i r[16];
#pragma GCC unroll 16
            for (int i = 0; i < 16; ++i)
                r[i] = c0 + i < rows ? _mm512_cvtepu8_epi16(readOrderBytes(row(i), w.bits, w.groupSize, at))
                                     : _mm512_setzero_si512();
            transpose16(r);
#pragma GCC unroll 16
            for (int j = 0; j < 16; ++j)
                _mm512_storeu_si512(panel.pairs + (at / 2 + j) * kPanel + c0, r[j]);
        }
        for (std::int64_t at = 0; at < w.in; at += 64) {
            // An input width of an odd number of 32s leaves the last quads half full.
            const bool whole = at + 64 <= w.in;
            __m512i r[16];
#pragma GCC unroll 16
            for (int i = 0; i < 16; ++i) {
                if (c0 + i >= rows) {
                    r[i] = _mm512_setzero_si512();
                    continue;
                }
                const __m256i first = readOrderBytes(row(i), w.bits, w.groupSize, at);
                const __m256i second = whole ? readOrderBytes(row(i), w.bits, w.groupSize, at + 32) : _mm256_setzero_si256();
                r[i] = _mm512_inserti64x4(_mm512_zextsi256_si512(first), second, 1);
            }
            transpose16(r);
            const int quads = whole ? 16 : 8;
            for (int j = 0; j < quads; ++j)
                _mm512_storeu_si512(panel.quads + (at / 4 + j) * kPanel + c0, r[j]);
        }
    }
    const std::int64_t groups = w.groupsPerRow();
    for (std::int64_t g = 0; g < groups; ++g)
        for (int c = 0; c < kPanel; ++c) {
            const bool inside = c < rows;
            const auto index = static_cast<std::size_t>((r0 + c) * groups + g);
            panel.scales[g * kPanel + c] = inside ? loadFloat(w.scales, w.scaleType, index) : 0.0f;
            panel.biases[g * kPanel + c] = inside ? loadFloat(w.biases, w.scaleType, index) : 0.0f;
        }
}

// One pass over groups [g0, g1) of a panel for output rows [t0, t0 + kT), added to y's columns
// [0, 32) (masked to `mask0`, `mask1`); a first pass starts from zero instead of y. The code pass
// multiplies pairs of int16 codes with pairs of input steps (vpdpwssd) and adds the bias term;
// the residual pass multiplies quads of u8 codes with quads of int8 residual steps (vpdpbusd),
// each worth 1 / kResidualSteps of a code step.
template <int kT, bool kResidual>
QUILLORA_VNNI void groupPass(const QuantizedWeight& w, const QuantizedInput& x, const Panel& panel, std::int64_t t0,
                             std::int64_t g0, std::int64_t g1, bool first, float* y, std::int64_t ldy,
                             __mmask16 mask0, __mmask16 mask1)
{
    using Step = std::conditional_t<kResidual, std::int8_t, std::int16_t>;
    constexpr int kPerLane = 4 / sizeof(Step); // inputs one 32-bit lane multiplies
    const Step* steps = kResidual ? reinterpret_cast<const Step*>(x.residuals) : reinterpret_cast<const Step*>(x.codes);
    const std::uint32_t* codes = kResidual ? panel.quads : panel.pairs;
    const std::int64_t groups = w.groupsPerRow();
    const std::int64_t lanesPerGroup = w.groupSize / kPerLane;
    __m512 acc[kT][2];
#pragma GCC unroll 8
    for (int t = 0; t < kT; ++t) {
        float* row = y + (t0 + t) * ldy;
        acc[t][0] = first ? _mm512_setzero_ps() : _mm512_maskz_loadu_ps(mask0, row);
        acc[t][1] = first ? _mm512_setzero_ps() : _mm512_maskz_loadu_ps(mask1, row + 16);
    }
    for (std::int64_t g = g0; g < g1; ++g) {
        __m512i dot[kT][2];
        const Step* inputs[kT];
#pragma GCC unroll 8
        for (int t = 0; t < kT; ++t) {
            dot[t][0] = _mm512_setzero_si512();
            dot[t][1] = _mm512_setzero_si512();
            inputs[t] = steps + (t0 + t) * w.in + g * w.groupSize;
        }
        const std::uint32_t* group = codes + g * lanesPerGroup * kPanel;
        for (std::int64_t l = 0; l < lanesPerGroup; ++l) {
            const __m512i w0 = _mm512_loadu_si512(group + l * kPanel);
            const __m512i w1 = _mm512_loadu_si512(group + l * kPanel + 16);
#pragma GCC unroll 8
            for (int t = 0; t < kT; ++t) {
                std::int32_t lane;
                std::memcpy(&lane, inputs[t] + kPerLane * l, 4);
                const __m512i xb = _mm512_set1_epi32(lane);
                if constexpr (kResidual) {
                    dot[t][0] = _mm512_dpbusd_epi32(dot[t][0], w0, xb);
                    dot[t][1] = _mm512_dpbusd_epi32(dot[t][1], w1, xb);
                } else {
                    dot[t][0] = _mm512_dpwssd_epi32(dot[t][0], w0, xb);
                    dot[t][1] = _mm512_dpwssd_epi32(dot[t][1], w1, xb);
                }
            }
        }
        __m512 s0 = _mm512_loadu_ps(panel.scales + g * kPanel);
        __m512 s1 = _mm512_loadu_ps(panel.scales + g * kPanel + 16);
        if constexpr (kResidual) {
            const __m512 perStep = _mm512_set1_ps(1.0f / kResidualSteps);
            s0 = _mm512_mul_ps(s0, perStep);
            s1 = _mm512_mul_ps(s1, perStep);
        }
        // Only the code pass carries the bias term.
        const __m512 b0 = kResidual ? _mm512_setzero_ps() : _mm512_loadu_ps(panel.biases + g * kPanel);
        const __m512 b1 = kResidual ? _mm512_setzero_ps() : _mm512_loadu_ps(panel.biases + g * kPanel + 16);
#pragma GCC unroll 8
        for (int t = 0; t < kT; ++t) {
            const __m512 inputScale = _mm512_set1_ps(x.scales[(t0 + t) * groups + g]);
            acc[t][0] = _mm512_fmadd_ps(_mm512_cvtepi32_ps(dot[t][0]), _mm512_mul_ps(s0, inputScale), acc[t][0]);
            acc[t][1] = _mm512_fmadd_ps(_mm512_cvtepi32_ps(dot[t][1]), _mm512_mul_ps(s1, inputScale), acc[t][1]);
            if constexpr (!kResidual) {
                const __m512 inputSum = _mm512_set1_ps(x.sums[(t0 + t) * groups + g]);
                acc[t][0] = _mm512_fmadd_ps(b0, inputSum, acc[t][0]);
                acc[t][1] = _mm512_fmadd_ps(b1, inputSum, acc[t][1]);
            }
        }
    }
#pragma GCC unroll 8
    for (int t = 0; t < kT; ++t) {
        float* row = y + (t0 + t) * ldy;
        _mm512_mask_storeu_ps(row, mask0, acc[t][0]);
        _mm512_mask_storeu_ps(row + 16, mask1, acc[t][1]);
    }
}

template <int kT>
QUILLORA_VNNI void bothBlocks(const QuantizedWeight& w, const QuantizedInput& x, const Panel& panel, std::int64_t t0,
                              std::int64_t g0, std::int64_t g1, bool first, float* y, std::int64_t ldy,
                              __mmask16 mask0, __mmask16 mask1)
{
    groupPass<kT, false>(w, x, panel, t0, g0, g1, first, y, ldy, mask0, mask1);
    groupPass<kT, true>(w, x, panel, t0, g0, g1, false, y, ldy, mask0, mask1);
}

QUILLORA_VNNI void panelProduct(const QuantizedWeight& w, const QuantizedInput& x, std::int64_t m, const Panel& panel,
                                std::int64_t rows, float* y, std::int64_t ldy)
{
    const auto mask = [](std::int64_t n) {
        return n >= 16 ? __mmask16(0xFFFF) : n <= 0 ? __mmask16(0) : __mmask16((1u << n) - 1u);
    };
    const __mmask16 mask0 = mask(rows);
    const __mmask16 mask1 = mask(rows - 16);
    const std::int64_t groups = w.groupsPerRow();
    const std::int64_t sliceGroups = std::max<std::int64_t>(1, kSlicePairs * 2 / w.groupSize);
    for (std::int64_t g0 = 0; g0 < groups; g0 += sliceGroups) {
        const std::int64_t g1 = std::min(groups, g0 + sliceGroups);
        const bool first = g0 == 0;
        std::int64_t t = 0;
        for (; t + kTokens <= m; t += kTokens)
            bothBlocks<kTokens>(w, x, panel, t, g0, g1, first, y, ldy, mask0, mask1);
        switch (m - t) {
        case 5: bothBlocks<5>(w, x, panel, t, g0, g1, first, y, ldy, mask0, mask1); break;
        case 4: bothBlocks<4>(w, x, panel, t, g0, g1, first, y, ldy, mask0, mask1); break;
        case 3: bothBlocks<3>(w, x, panel, t, g0, g1, first, y, ldy, mask0, mask1); break;
        case 2: bothBlocks<2>(w, x, panel, t, g0, g1, first, y, ldy, mask0, mask1); break;
        case 1: bothBlocks<1>(w, x, panel, t, g0, g1, first, y, ldy, mask0, mask1); break;
        default: break;
        }
    }
}

} // namespace

bool has_integer_products()
{
    static const bool available = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw")
                                  && __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vnni");
    return available;
}

std::size_t integer_product_scratch_bytes(const QuantizedWeight& w)
{
    return static_cast<std::size_t>(w.in / 2 * kPanel + w.in / 4 * kPanel + 2 * w.groupsPerRow() * kPanel) * 4;
}

void quantize_residual(int bits, int groupSize, const float* x, std::int64_t in, const std::int16_t* codes,
                       const float* scales, std::int8_t* residuals, float* sums)
{
    const int half = groupSize / 2;
    for (std::int64_t g = 0; g < in / groupSize; ++g) {
        const float* gx = x + g * groupSize;
        const std::int16_t* gc = codes + g * groupSize;
        std::int8_t* gr = residuals + g * groupSize;
        const float scale = scales[g];
        const float inverse = scale > 0.0f ? kResidualSteps / scale : 0.0f;
        std::int32_t codeSum = 0;
        std::int32_t residualSum = 0;
        for (int p = 0; p < groupSize; ++p) {
            // Read position p holds input 2p or 2(p - half) + 1 when two codes share a byte.
            const int e = bits == 8 ? p : p < half ? 2 * p : 2 * (p - half) + 1;
            const float left = (gx[e] - scale * static_cast<float>(gc[p])) * inverse;
            const auto steps = static_cast<std::int32_t>(std::clamp(std::nearbyint(left), -127.0f, 127.0f));
            gr[p] = static_cast<std::int8_t>(steps);
            codeSum += gc[p];
            residualSum += steps;
        }
        sums[g] = scale * static_cast<float>(codeSum) + scale / kResidualSteps * static_cast<float>(residualSum);
    }
}

void product_q_i16(const QuantizedWeight& w, const QuantizedInput& x, std::int64_t m, float* y, std::int64_t ldy,
                   std::int64_t rowBegin, std::int64_t rowEnd, void* scratch)
{
    const Panel panel = panelIn(w, scratch);
    for (std::int64_t r = rowBegin; r < rowEnd; r += kPanel) {
        const std::int64_t rows = std::min<std::int64_t>(kPanel, rowEnd - r);
        pack(w, r, rows, panel);
        panelProduct(w, x, m, panel, rows, y + r, ldy);
    }
}

} // namespace quillora::ml::kernels
