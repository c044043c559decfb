// Quantized matrix-vector products with AVX-512 byte dot products (VNNI): the packed codes meet
// the inputs as unsigned against signed bytes, four products per 32-bit lane and instruction, with
// no widening. Compiled with target attributes beside the portable kernels and chosen at run time.

#include "ml/kernels/kernels.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
// GCC 12's AVX-512 headers build their "undefined" vectors from themselves, which its
// uninitialised-value warnings report at every inlined use.
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#define QUILLORA_BYTE_DOTS 1
#define QUILLORA_VNNI __attribute__((target("avx512f,avx512bw,avx512vl,avx512dq,avx512vnni")))
#endif

namespace quillora::ml::kernels {
namespace {

constexpr std::int64_t kChunkBytes = 64;

std::int64_t chunksOf(int bits, std::int64_t in)
{
    return (in * bits / 8 + kChunkBytes - 1) / kChunkBytes;
}

} // namespace

std::int64_t split_input_size(int bits, std::int64_t in)
{
    return chunksOf(bits, in) * kChunkBytes * (8 / bits);
}

void split_input(int bits, int groupSize, const std::int16_t* codes, std::int64_t in, std::int8_t* high,
                 std::int8_t* low)
{
    const int planes = 8 / bits;
    const std::int64_t groupBytes = groupSize / planes;
    const std::int64_t bytes = in * bits / 8;
    // The portable read order keeps each plane of a group as one run of groupBytes codes; the
    // byte order each plane of a 64-byte chunk; at 4 bits no group straddles two chunks, and at 8
    // bits the two orders agree.
    for (std::int64_t g = 0; g < in / groupSize; ++g) {
        const std::int64_t byte = g * groupBytes;
        for (int p = 0; p < planes; ++p) {
            const std::int16_t* from = codes + g * groupSize + p * groupBytes;
            const std::int64_t to = ((byte / kChunkBytes) * planes + p) * kChunkBytes + byte % kChunkBytes;
            std::int8_t* h = high + to;
            std::int8_t* l = low + to;
            for (std::int64_t k = 0; k < groupBytes; ++k) {
                const int q = from[k];
                const int part = (q + 128) >> 8;
                h[k] = static_cast<std::int8_t>(part);
                l[k] = static_cast<std::int8_t>(q - 256 * part);
            }
        }
    }
    // The rest of the last chunk's planes.
    const std::int64_t tail = bytes % kChunkBytes;
    if (tail != 0)
        for (int p = 0; p < planes; ++p) {
            const std::int64_t at = ((bytes / kChunkBytes) * planes + p) * kChunkBytes + tail;
            std::memset(high + at, 0, static_cast<std::size_t>(kChunkBytes - tail));
            std::memset(low + at, 0, static_cast<std::size_t>(kChunkBytes - tail));
        }
}

#ifdef QUILLORA_BYTE_DOTS
namespace {

template <Dtype kType>
QUILLORA_VNNI inline __m512 loadScales(const void* table, std::int64_t index, __mmask16 mask)
{
    const auto* bytes = static_cast<const unsigned char*>(table);
    if constexpr (kType == Dtype::f32) {
        return _mm512_maskz_loadu_ps(mask, bytes + index * 4);
    } else if constexpr (kType == Dtype::bf16) {
        const __m256i h = _mm256_maskz_loadu_epi16(mask, bytes + index * 2);
        return _mm512_castsi512_ps(_mm512_slli_epi32(_mm512_cvtepu16_epi32(h), 16));
    } else {
        return _mm512_cvtph_ps(_mm256_maskz_loadu_epi16(mask, bytes + index * 2));
    }
}

// Rows [r, r + kRows). A row's 64-byte chunks hold 64 codes at 8 bits, or 128 at 4 bits as two
// planes (low nibbles the even codes, high nibbles the odd ones); each input code is split into
// high and low signed bytes laid out chunk by chunk, plane by plane (see split_input). A 32-bit
// lane sums the codes of four bytes, so its group is known: the float step of each group is one
// multiply-add on whole vectors, with the groups' combined scales permuted into their lanes.
template <int kBits, int kGroup, Dtype kScale, int kRows>
QUILLORA_VNNI inline void bytesBlock(const QuantizedWeight& w, const QuantizedInput& x, float* y, std::int64_t r)
{
    constexpr int kPlanes = 8 / kBits;
    constexpr int kChunkCodes = static_cast<int>(kChunkBytes) * kPlanes;
    // Chunks that one float step covers, and the groups within them.
    constexpr int kSpan = kGroup > kChunkCodes ? kGroup / kChunkCodes : 1;
    constexpr int kSpanGroups = kSpan * kChunkCodes / kGroup;
    constexpr int kLaneCodes = 4 * kPlanes;
    constexpr std::int64_t kSpanBytes = kSpan * kChunkBytes;
    constexpr std::int64_t kGroupBytes = kGroup / kPlanes;

    const std::int64_t groups = w.groupsPerRow();
    const std::int64_t rowBytes = w.in * kBits / 8;
    const auto* base = reinterpret_cast<const std::uint8_t*>(w.words);
    const std::uint8_t* rows[kRows];
    // Lane sums of the groups' float steps and bias terms alike, added up at the end.
    __m512 acc[kRows];
    #pragma GCC unroll 8
    for (int i = 0; i < kRows; ++i) {
        rows[i] = base + (r + i) * rowBytes;
        acc[i] = _mm512_setzero_ps();
    }
    // The group of each lane within its span.
    alignas(64) std::int32_t laneGroups[16];
    #pragma GCC unroll 8
    for (int l = 0; l < 16; ++l)
        laneGroups[l] = kSpan > 1 ? 0 : l * kLaneCodes / kGroup;
    const __m512i laneGroup = _mm512_load_si512(laneGroups);
    const __m512i nibble = _mm512_set1_epi8(0x0F);

    for (std::int64_t g0 = 0; g0 < groups; g0 += 16) {
        const auto tileGroups = static_cast<int>(std::min<std::int64_t>(16, groups - g0));
        const auto mask = static_cast<__mmask16>((1u << tileGroups) - 1u);
        const __m512 inputScales = _mm512_maskz_loadu_ps(mask, x.scales + g0);
        const __m512 inputSums = _mm512_maskz_loadu_ps(mask, x.sums + g0);
        __m512 combined[kRows];
        #pragma GCC unroll 8
        for (int i = 0; i < kRows; ++i) {
            const std::int64_t index = (r + i) * groups + g0;
            combined[i] = _mm512_mul_ps(loadScales<kScale>(w.scales, index, mask), inputScales);
            acc[i] = _mm512_fmadd_ps(loadScales<kScale>(w.biases, index, mask), inputSums, acc[i]);
        }
        const std::int64_t tileBegin = g0 * kGroupBytes;
        const std::int64_t tileEnd = tileBegin + tileGroups * kGroupBytes;
        for (std::int64_t at = tileBegin, span = 0; at < tileEnd; at += kSpanBytes, ++span) {
            __m512i high[kRows];
            __m512i low[kRows];
            #pragma GCC unroll 8
            for (int i = 0; i < kRows; ++i) {
                high[i] = _mm512_setzero_si512();
                low[i] = _mm512_setzero_si512();
            }
            #pragma GCC unroll 8
            for (int s = 0; s < kSpan; ++s) {
                const std::int64_t b = at + s * kChunkBytes;
                const std::int64_t chunk = b / kChunkBytes;
                const std::int64_t left = tileEnd - b;
                const auto bytesMask = left >= kChunkBytes ? ~__mmask64(0) : (__mmask64(1) << left) - 1;
                __m512i xh[kPlanes];
                __m512i xl[kPlanes];
                #pragma GCC unroll 8
                for (int p = 0; p < kPlanes; ++p) {
                    xh[p] = _mm512_loadu_si512(x.high + (chunk * kPlanes + p) * kChunkBytes);
                    xl[p] = _mm512_loadu_si512(x.low + (chunk * kPlanes + p) * kChunkBytes);
                }
                #pragma GCC unroll 8
                for (int i = 0; i < kRows; ++i) {
                    // The next block of rows reads these bytes; the prefetchers lose streams at pages.
                    _mm_prefetch(reinterpret_cast<const char*>(rows[i] + kRows * rowBytes + b), _MM_HINT_T0);
                    const __m512i v = _mm512_maskz_loadu_epi8(bytesMask, rows[i] + b);
                    if constexpr (kBits == 8) {
                        high[i] = _mm512_dpbusd_epi32(high[i], v, xh[0]);
                        low[i] = _mm512_dpbusd_epi32(low[i], v, xl[0]);
                    } else {
                        const __m512i even = _mm512_and_si512(v, nibble);
                        const __m512i odd = _mm512_and_si512(_mm512_srli_epi16(v, 4), nibble);
                        high[i] = _mm512_dpbusd_epi32(high[i], even, xh[0]);
                        low[i] = _mm512_dpbusd_epi32(low[i], even, xl[0]);
                        high[i] = _mm512_dpbusd_epi32(high[i], odd, xh[1]);
                        low[i] = _mm512_dpbusd_epi32(low[i], odd, xl[1]);
                    }
                }
            }
            const __m512i index = _mm512_add_epi32(laneGroup, _mm512_set1_epi32(static_cast<int>(span) * kSpanGroups));
            #pragma GCC unroll 8
            for (int i = 0; i < kRows; ++i) {
                const __m512 dot = _mm512_cvtepi32_ps(_mm512_add_epi32(_mm512_slli_epi32(high[i], 8), low[i]));
                acc[i] = _mm512_fmadd_ps(dot, _mm512_permutexvar_ps(index, combined[i]), acc[i]);
            }
        }
    }
    #pragma GCC unroll 8
    for (int i = 0; i < kRows; ++i)
        y[r + i] = _mm512_reduce_add_ps(acc[i]);
}

// Rows in blocks that share each input load and keep as many weight streams in flight.
constexpr int kBlockRows = 4;

template <int kBits, int kGroup, Dtype kScale>
QUILLORA_VNNI void bytesRows(const QuantizedWeight& w, const QuantizedInput& x, float* y, std::int64_t r0,
                             std::int64_t r1)
{
    std::int64_t r = r0;
    for (; r + kBlockRows <= r1; r += kBlockRows)
        bytesBlock<kBits, kGroup, kScale, kBlockRows>(w, x, y, r);
    for (; r < r1; ++r)
        bytesBlock<kBits, kGroup, kScale, 1>(w, x, y, r);
}

template <int kBits, int kGroup>
void withScaleType(const QuantizedWeight& w, const QuantizedInput& x, float* y, std::int64_t r0, std::int64_t r1)
{
    switch (w.scaleType) {
    case Dtype::f32: return bytesRows<kBits, kGroup, Dtype::f32>(w, x, y, r0, r1);
    case Dtype::f16: return bytesRows<kBits, kGroup, Dtype::f16>(w, x, y, r0, r1);
    case Dtype::bf16: return bytesRows<kBits, kGroup, Dtype::bf16>(w, x, y, r0, r1);
    default: return;
    }
}

} // namespace

bool has_byte_dot_products()
{
    static const bool supported = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw")
                                  && __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512dq")
                                  && __builtin_cpu_supports("avx512vnni");
    return supported;
}

void matvec_q_f32_bytes(const QuantizedWeight& w, const QuantizedInput& x, float* y, std::int64_t rowBegin,
                        std::int64_t rowEnd)
{
    if (!has_byte_dot_products() || x.high == nullptr || x.low == nullptr || !supportsQuantization(w.bits, w.groupSize)
        || !isFloating(w.scaleType) || w.in % w.groupSize != 0) {
        std::fprintf(stderr, "quillora: no byte dot-product kernel for this weight or input\n");
        std::abort();
    }
    switch (w.bits * 1000 + w.groupSize) {
    case 4032: return withScaleType<4, 32>(w, x, y, rowBegin, rowEnd);
    case 4064: return withScaleType<4, 64>(w, x, y, rowBegin, rowEnd);
    case 4128: return withScaleType<4, 128>(w, x, y, rowBegin, rowEnd);
    case 8032: return withScaleType<8, 32>(w, x, y, rowBegin, rowEnd);
    case 8064: return withScaleType<8, 64>(w, x, y, rowBegin, rowEnd);
    case 8128: return withScaleType<8, 128>(w, x, y, rowBegin, rowEnd);
    default: return;
    }
}

#else

bool has_byte_dot_products()
{
    return false;
}

void matvec_q_f32_bytes(const QuantizedWeight&, const QuantizedInput&, float*, std::int64_t, std::int64_t)
{
    std::fprintf(stderr, "quillora: no byte dot-product kernel on this processor\n");
    std::abort();
}

#endif

} // namespace quillora::ml::kernels
