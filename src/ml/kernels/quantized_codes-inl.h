// What the quantized kernels share of the weights' layout: scale tables, code tiles and their
// unpacking, included once per SIMD target.

#if defined(QUILLORA_ML_KERNELS_QUANTIZED_CODES_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef QUILLORA_ML_KERNELS_QUANTIZED_CODES_INL_H_
#undef QUILLORA_ML_KERNELS_QUANTIZED_CODES_INL_H_
#else
#define QUILLORA_ML_KERNELS_QUANTIZED_CODES_INL_H_
#endif

#include "ml/kernels/kernels.h"

#include <hwy/highway.h>

#include <cstdint>
#include <cstring>
#include <type_traits>

#ifndef QUILLORA_ML_KERNELS_QUANTIZED_CODES_ONCE
#define QUILLORA_ML_KERNELS_QUANTIZED_CODES_ONCE
namespace quillora::ml::kernels::detail {

// Scale and bias reads: the tables may sit at any byte offset of a mapped file.
template <Dtype kType>
inline float scaleAt(const void* table, std::int64_t index) {
    const auto* bytes = static_cast<const unsigned char*>(table);
    if constexpr (kType == Dtype::f32) {
        float value;
        std::memcpy(&value, bytes + index * 4, 4);
        return value;
    } else if constexpr (kType == Dtype::bf16) {
        BFloat16 value;
        std::memcpy(&value.bits, bytes + index * 2, 2);
        return toFloat(value);
    } else {
        Float16 value;
        std::memcpy(&value.bits, bytes + index * 2, 2);
        return toFloat(value);
    }
}

// Codes per byte (planes) and bytes per group of a format.
template <int kBits, int kGroup>
struct Layout {
    static constexpr int kPlanes = 8 / kBits;
    static constexpr int kGroupBytes = kGroup / kPlanes;
};

}  // namespace quillora::ml::kernels::detail
#endif

HWY_BEFORE_NAMESPACE();
namespace quillora::ml::kernels {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;
using detail::Layout;

constexpr std::size_t kCacheLine = 64;

// Integer lanes over the bytes of one group at most, so a vector never straddles two scales.
template <typename T, int kBits, int kGroup>
using CodeTag = hn::CappedTag<T, Layout<kBits, kGroup>::kGroupBytes>;

// Widens Lanes(d) bytes of codes to one vector of d's lanes per plane (see permute_input_f32).
template <int kBits, class D>
HWY_INLINE void DecodeCodes(D d, const std::uint8_t* HWY_RESTRICT bytes, hn::Vec<D>* planes) {
    const hn::RebindToUnsigned<D> du;
    const hn::Rebind<std::uint8_t, D> du8;
    const auto v = hn::PromoteTo(du, hn::LoadU(du8, bytes));
    if constexpr (kBits == 8) {
        planes[0] = hn::BitCast(d, v);
    } else {
        planes[0] = hn::BitCast(d, hn::And(v, hn::Set(du, 0x0F)));
        planes[1] = hn::BitCast(d, hn::ShiftRight<4>(v));
    }
}

// sum0 + the pairwise products of a and b. Exact in int32 either way, so every target gives the
// same bits; with VNNI it is one instruction instead of a multiply and an add per vector.
// Highway 1.0 keeps the two, and its AVX3_DL flags name AVX-VNNI rather than the 512-bit form,
// hence the assembly.
template <class D32, class V16>
HWY_INLINE hn::Vec<D32> DotPairs(D32 d32, V16 a, V16 b, hn::Vec<D32> sum0, hn::Vec<D32>& sum1) {
#if HWY_TARGET == HWY_AVX3_DL
    (void)d32;
    (void)sum1;
    asm("vpdpwssd %2, %1, %0" : "+v"(sum0.raw) : "v"(a.raw), "v"(b.raw));
    return sum0;
#else
    return hn::ReorderWidenMulAccumulate(d32, a, b, sum0, sum1);
#endif
}

// Adds one tile's bias terms (a group's bias times its input sum, lane by lane) to a row's sum:
// into its vector of partial sums when the tile has as many lanes, saving a reduction per tile,
// else into its scalar part.
template <class DS, class DF>
HWY_INLINE void AddBiasTerms(DS ds, hn::Vec<DS> terms, DF /*df*/, hn::Vec<DF>& partials, float& scalar) {
    if constexpr (std::is_same_v<hn::Vec<DS>, hn::Vec<DF>>)
        partials = hn::Add(partials, terms);
    else
        scalar += hn::GetLane(hn::SumOfLanes(ds, terms));
}

// Groups of a whole tile of ForGroupTiles.
HWY_INLINE std::int64_t WholeTileGroups() { return static_cast<std::int64_t>(hn::Lanes(hn::ScalableTag<float>())); }

// Calls tile(tag, g0) over a row's groups in tiles of as many groups as the tag has lanes: whole
// vectors, then a half and a quarter, then single groups, so that rows of 40 or 152 groups (inputs
// of 2560 or 9728) end without a run of one-group tiles, which cost several times a group's work.
// Only groups [begin, end) where given: begin a multiple of WholeTileGroups(), and end one too
// unless it is the row's end, whose tiles hold the tail.
template <class Tile>
HWY_INLINE void ForGroupTiles(std::int64_t groups, Tile&& tile, std::int64_t begin, std::int64_t end) {
    const hn::ScalableTag<float> whole;
    const std::int64_t lanes = WholeTileGroups();
    std::int64_t g = begin;
    for (; g + lanes <= end; g += lanes) tile(whole, g);
    if (end < groups) return;
    if constexpr (hn::MaxLanes(whole) >= 16) {
        if (g + 8 <= groups) {
            tile(hn::CappedTag<float, 8>(), g);
            g += 8;
        }
    }
    if constexpr (hn::MaxLanes(whole) >= 8) {
        if (g + 4 <= groups) {
            tile(hn::CappedTag<float, 4>(), g);
            g += 4;
        }
    }
    for (; g < groups; ++g) tile(hn::CappedTag<float, 1>(), g);
}
template <class Tile>
HWY_INLINE void ForGroupTiles(std::int64_t groups, Tile&& tile) {
    ForGroupTiles(groups, tile, 0, groups);
}

// Lanes(df) scales or biases from `index` on, as f32.
template <Dtype kType, class DF>
HWY_INLINE hn::Vec<DF> LoadScales(DF df, const void* table, std::int64_t index) {
    const auto* bytes = static_cast<const std::uint8_t*>(table);
    if constexpr (hn::MaxLanes(DF()) == 1) {
        // One-lane loads are typed scalar loads, and the table need not be aligned.
        return hn::Set(df, detail::scaleAt<kType>(table, index));
    } else if constexpr (kType == Dtype::f32) {
        return hn::LoadU(df, reinterpret_cast<const float*>(bytes + index * 4));
    } else if constexpr (kType == Dtype::bf16) {
        const hn::RebindToUnsigned<DF> du32;
        const hn::Rebind<std::uint16_t, DF> du16;
        const auto v = hn::PromoteTo(du32, hn::LoadU(du16, reinterpret_cast<const std::uint16_t*>(bytes + index * 2)));
        return hn::BitCast(df, hn::ShiftLeft<16>(v));
    } else {
        const hn::Rebind<hwy::float16_t, DF> dh;
        return hn::PromoteTo(df, hn::LoadU(dh, reinterpret_cast<const hwy::float16_t*>(bytes + index * 2)));
    }
}

// Whether this target multiplies a format's codes byte by byte, against inputs split into bytes
// by SplitInputBytes. Each step x splits exactly into two bytes, so a group's integer dot product
// is the same; only its spread over the lanes, and so the float rounding, differs from the 16-bit
// form.
// x = 256·high + low, high signed and low unsigned; the codes, below 16, serve as either.
// - 4-bit codes on AVX2, where one byte multiply-add takes 32 codes and a 16-bit one takes 16
//   after a widening shuffle, the port both compete for.
// - 4-bit codes on AVX-512 with VNNI, where one byte dot product takes 64 codes (a group's two
//   planes, or a plane of a pair of groups: see PairsGroups), and the 16-bit one takes 32, each
//   widened first. 8-bit codes stay on the 16-bit form: as the unsigned side they would need the
//   low bytes signed, which x = 32767 cannot give.
template <int kBits, int kGroup>
constexpr bool MultipliesBytes() {
#if HWY_TARGET == HWY_AVX2 || HWY_TARGET == HWY_AVX3_DL
    return kBits == 4 && kGroup >= 64;
#else
    return false;
#endif
}

// Inputs the byte form takes: the one-row kernel keeps their bytes, two per input, on its stack.
inline constexpr std::int64_t kMaxByteInputs = 10240;
// Steps per chunk of split inputs: the chunk holds their low bytes, then their high bytes. A
// group holds whole chunks, so its bytes start at 2·kGroup·g.
#if HWY_TARGET == HWY_AVX3_DL
inline constexpr std::int64_t kChunkSteps = 64;
#else
inline constexpr std::int64_t kChunkSteps = 32;
#endif
inline constexpr std::size_t kBytesPerChunk = 2 * kChunkSteps;

// Whether the byte form takes a 4-bit format's groups two at a time: on AVX-512 with VNNI the
// codes of two groups of 64 fill one vector as those of a group of 128 do, and their dot products
// one vector of sums, the lower half of its lanes the first group's. That saves a group's unpacking,
// conversion and multiply-add every other group. The split then lays out each pair's steps as a
// group of 128 takes them (the first planes of both groups, then the second planes); a row's last
// group, where their number is odd, keeps a group's own layout.
template <int kGroup>
constexpr bool PairsGroups() {
#if HWY_TARGET == HWY_AVX3_DL
    return kGroup == 64;
#else
    return false;
#endif
}

// Writes the steps of an input row (in a multiple of kChunkSteps) as chunks of kBytesPerChunk:
// group g's chunks start at byte 2·kGroup·g, in pairs where PairsGroups.
template <int kGroup>
HWY_INLINE void SplitInputBytes(const std::int16_t* HWY_RESTRICT codes, std::int64_t in,
                                std::uint8_t* HWY_RESTRICT out);

// Whether inputs of width `in` take the byte form: where the format does and they fit. The one-row
// and many-row kernels must agree, as the two forms round differently.
template <int kBits, int kGroup>
constexpr bool TakesInputBytes(std::int64_t in) {
    return MultipliesBytes<kBits, kGroup>() && in <= kMaxByteInputs;
}

// Runs body(split, bytes) once: with split true and bytes[j] input j split by SplitInputBytes
// (on the stack) where the format takes the byte form and the inputs fit, else with split false
// and no bytes.
template <int kBits, int kGroup, int kInputs, class Body>
HWY_INLINE void WithInputBytes(std::int64_t in, const QuantizedInput* x, Body&& body) {
    if constexpr (MultipliesBytes<kBits, kGroup>()) {
        if (TakesInputBytes<kBits, kGroup>(in)) {
            HWY_ALIGN std::uint8_t buffer[kInputs][2 * kMaxByteInputs];
            const std::uint8_t* bytes[kInputs];
            for (int j = 0; j < kInputs; ++j) {
                SplitInputBytes<kGroup>(x[j].codes, in, buffer[j]);
                bytes[j] = buffer[j];
            }
            body(std::true_type(), bytes);
            return;
        }
    }
    body(std::false_type(), static_cast<const std::uint8_t* const*>(nullptr));
}

// One group's integer dot product of a row's 4-bit codes (kGroup / 2 bytes) with an input's
// split steps (the group's chunks), as lanes of int32 sums.
template <int kGroup, class D32>
HWY_INLINE hn::Vec<D32> ByteGroupDot(D32 d32, const std::uint8_t* HWY_RESTRICT codes,
                                     const std::uint8_t* HWY_RESTRICT input);

// What one step of the byte form takes: a group alone, a pair of groups, or one group of a pair
// (the lower or upper), as a tile of one group at a row's end needs.
enum class ByteStep { kGroup, kPair, kLowerOfPair, kUpperOfPair };

// The step's lanes of combined scales: scale[0] is the step's first own group's.
template <ByteStep kStep, class DF>
HWY_INLINE hn::Vec<DF> StepScales(DF df, const float* HWY_RESTRICT scale);

// acc + a step's integer dot products times its scales; `codes` and `input` at the step's first
// group (that of the pair, for one group of a pair).
template <int kGroup, ByteStep kStep, class DF, class D32>
HWY_INLINE hn::Vec<DF> AddByteStep(DF df, D32 d32, const std::uint8_t* HWY_RESTRICT codes,
                                   const std::uint8_t* HWY_RESTRICT input, const float* HWY_RESTRICT scale,
                                   hn::Vec<DF> acc) {
    if constexpr (kStep == ByteStep::kGroup)
        return hn::MulAdd(hn::Set(df, scale[0]), hn::ConvertTo(df, ByteGroupDot<kGroup>(d32, codes, input)), acc);
    else  // a pair's codes and steps lie as one group of twice the size
        return hn::MulAdd(StepScales<kStep>(df, scale), hn::ConvertTo(df, ByteGroupDot<2 * kGroup>(d32, codes, input)),
                          acc);
}

// Calls step(g, t, chain, kind) over a tile of n groups from g0 (of a row's `groups`): g is the
// step's first group, whose codes and split steps it reads, t the index of its first own group in
// the tile, and chain (0 or 1, a constant) the sum it adds to, in turn, so that each multiply-add
// waits on the one two steps back.
template <int kGroup, class Step>
HWY_INLINE void ForByteSteps(std::size_t n, std::int64_t g0, std::int64_t groups, Step&& step) {
    using Zero = std::integral_constant<int, 0>;
    using One = std::integral_constant<int, 1>;
    using Kind = ByteStep;
    if constexpr (PairsGroups<kGroup>()) {
        if (n == 1) {  // tiles of several groups start at even groups and hold whole pairs
            if (g0 % 2 == 1)
                step(g0 - 1, 0, Zero(), std::integral_constant<Kind, Kind::kUpperOfPair>());
            else if (g0 + 1 < groups)
                step(g0, 0, Zero(), std::integral_constant<Kind, Kind::kLowerOfPair>());
            else
                step(g0, 0, Zero(), std::integral_constant<Kind, Kind::kGroup>());
            return;
        }
        for (std::size_t t = 0; t < n; t += 4) {
            step(g0 + static_cast<std::int64_t>(t), t, Zero(), std::integral_constant<Kind, Kind::kPair>());
            if (t + 2 < n)
                step(g0 + static_cast<std::int64_t>(t) + 2, t + 2, One(), std::integral_constant<Kind, Kind::kPair>());
        }
    } else {
        for (std::size_t t = 0; t < n; t += 2) {
            step(g0 + static_cast<std::int64_t>(t), t, Zero(), std::integral_constant<Kind, Kind::kGroup>());
            if (t + 1 < n)
                step(g0 + static_cast<std::int64_t>(t) + 1, t + 1, One(), std::integral_constant<Kind, Kind::kGroup>());
        }
    }
}

#if HWY_TARGET == HWY_AVX2
template <int kGroup>
HWY_INLINE void SplitInputBytes(const std::int16_t* HWY_RESTRICT codes, std::int64_t in,
                                std::uint8_t* HWY_RESTRICT out) {
    const __m256i lowMask = _mm256_set1_epi16(0xFF);
    for (std::int64_t i = 0; i < in; i += 32, out += kBytesPerChunk) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(codes + i));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(codes + i + 16));
        // The packs work within 128-bit halves; the permutation puts the bytes back in order.
        const __m256i low = _mm256_packus_epi16(_mm256_and_si256(a, lowMask), _mm256_and_si256(b, lowMask));
        const __m256i high = _mm256_packs_epi16(_mm256_srai_epi16(a, 8), _mm256_srai_epi16(b, 8));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_permute4x64_epi64(low, 0xD8));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32), _mm256_permute4x64_epi64(high, 0xD8));
    }
}

HWY_INLINE __m256i LoadBytes(const std::uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }

template <int kGroup, class D32>
HWY_INLINE hn::Vec<D32> ByteGroupDot(D32 /*d32*/, const std::uint8_t* HWY_RESTRICT codes,
                                     const std::uint8_t* HWY_RESTRICT input) {
    constexpr int kChunks = kGroup / 64;  // of 32 code bytes, each a chunk of either plane
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    // 16-bit sums: low bytes reach 4·255·15 per lane and chunk, high bytes 4·128·15, so two
    // chunks still fit.
    __m256i low = _mm256_setzero_si256();
    __m256i high = _mm256_setzero_si256();
#pragma GCC unroll 2
    for (int c = 0; c < kChunks; ++c) {
        const __m256i v = LoadBytes(codes + 32 * c);
        const __m256i plane0 = _mm256_and_si256(v, nibble);
        const __m256i plane1 = _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble);
        const std::uint8_t* in0 = input + kBytesPerChunk * c;
        const std::uint8_t* in1 = input + kBytesPerChunk * (kChunks + c);
        low = _mm256_add_epi16(low, _mm256_add_epi16(_mm256_maddubs_epi16(LoadBytes(in0), plane0),
                                                     _mm256_maddubs_epi16(LoadBytes(in1), plane1)));
        high = _mm256_add_epi16(high, _mm256_add_epi16(_mm256_maddubs_epi16(plane0, LoadBytes(in0 + 32)),
                                                       _mm256_maddubs_epi16(plane1, LoadBytes(in1 + 32))));
    }
    const __m256i sums =
        _mm256_add_epi32(_mm256_madd_epi16(low, _mm256_set1_epi16(1)), _mm256_madd_epi16(high, _mm256_set1_epi16(256)));
    return hn::Vec<D32>{sums};
}
#endif

#if HWY_TARGET == HWY_AVX3_DL
// One chunk: steps [first, first + 32) and [second, second + 32), low bytes then high bytes.
HWY_INLINE void SplitChunk(const std::int16_t* HWY_RESTRICT first, const std::int16_t* HWY_RESTRICT second,
                           std::uint8_t* HWY_RESTRICT out) {
#pragma GCC unroll 2
    for (int h = 0; h < 2; ++h) {
        const __m512i x = _mm512_loadu_si512(h == 0 ? first : second);
        const __m256i low = _mm512_cvtepi16_epi8(x);
        const __m256i high = _mm512_cvtepi16_epi8(_mm512_srai_epi16(x, 8));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32 * h), low);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + kChunkSteps + 32 * h), high);
    }
}
template <int kGroup>
HWY_INLINE void SplitInputBytes(const std::int16_t* HWY_RESTRICT codes, std::int64_t in,
                                std::uint8_t* HWY_RESTRICT out) {
    std::int64_t i = 0;
    if constexpr (PairsGroups<kGroup>())
        for (; i + 2 * kGroup <= in; i += 2 * kGroup, out += 2 * kBytesPerChunk) {
            SplitChunk(codes + i, codes + i + kGroup, out);
            SplitChunk(codes + i + 32, codes + i + kGroup + 32, out + kBytesPerChunk);
        }
    for (; i < in; i += kChunkSteps, out += kBytesPerChunk) SplitChunk(codes + i, codes + i + 32, out);
}

// Lanes [0, 8) the pair's first group's scale, [8, 16) its second's; a group not in the step
// gets 0, which adds nothing.
template <ByteStep kStep, class DF>
HWY_INLINE hn::Vec<DF> StepScales(DF /*df*/, const float* HWY_RESTRICT scale) {
    if constexpr (kStep == ByteStep::kPair)
        return hn::Vec<DF>{_mm512_mask_broadcastss_ps(_mm512_set1_ps(scale[0]), 0xFF00, _mm_set_ss(scale[1]))};
    else if constexpr (kStep == ByteStep::kLowerOfPair)
        return hn::Vec<DF>{_mm512_maskz_broadcastss_ps(0x00FF, _mm_set_ss(scale[0]))};
    else
        return hn::Vec<DF>{_mm512_maskz_broadcastss_ps(0xFF00, _mm_set_ss(scale[0]))};
}

// acc + the sums of four products of unsigned bytes u and signed bytes s per lane. As with
// DotPairs, Highway's AVX3_DL flags do not name the 512-bit instruction.
HWY_INLINE __m512i DotBytes(__m512i acc, __m512i u, __m512i s) {
    asm("vpdpbusd %2, %1, %0" : "+v"(acc) : "v"(u), "v"(s));
    return acc;
}
// The same with the signed bytes read from memory by the instruction itself.
HWY_INLINE __m512i DotBytes(__m512i acc, __m512i u, const std::uint8_t* HWY_RESTRICT s) {
    asm("vpdpbusd %2, %1, %0" : "+v"(acc) : "v"(u), "m"(*reinterpret_cast<const __m512i_u*>(s)));
    return acc;
}

// The codes of a group's chunk c as 64 bytes in the read order of its steps (see
// permute_input_f32): a group of 64 holds both planes of its 32 bytes, side by side; a group of
// 128 holds one plane of its 64 bytes per chunk.
template <int kGroup>
HWY_INLINE __m512i ChunkCodes(const std::uint8_t* HWY_RESTRICT codes, int c) {
    if constexpr (kGroup == 64) {
        const __m512i both = _mm512_broadcast_i64x4(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(codes)));
        return _mm512_and_si512(_mm512_mask_srli_epi16(both, 0xFFFF0000u, both, 4), _mm512_set1_epi8(0x0F));
    } else {
        const __m512i v = _mm512_loadu_si512(codes + (c / 2) * kChunkSteps);
        return _mm512_and_si512(c % 2 == 0 ? v : _mm512_srli_epi16(v, 4), _mm512_set1_epi8(0x0F));
    }
}

template <int kGroup, class D32>
HWY_INLINE hn::Vec<D32> ByteGroupDot(D32 /*d32*/, const std::uint8_t* HWY_RESTRICT codes,
                                     const std::uint8_t* HWY_RESTRICT input) {
    constexpr int kChunks = kGroup / kChunkSteps;
    // The high bytes' sum, times 256, is where the low bytes' products are added: no add or
    // second zeroed sum per group. Per lane it stays within 256·128·15·4·kChunks (and the low bytes
    // add at most 255·15·4·kChunks), far inside 32 bits.
    __m512i v[kChunks];
    __m512i sums = _mm512_setzero_si512();
#pragma GCC unroll 2
    for (int c = 0; c < kChunks; ++c) {
        v[c] = ChunkCodes<kGroup>(codes, c);
        sums = DotBytes(sums, v[c], input + kBytesPerChunk * c + kChunkSteps);
    }
    sums = _mm512_slli_epi32(sums, 8);
#pragma GCC unroll 2
    for (int c = 0; c < kChunks; ++c) sums = DotBytes(sums, _mm512_loadu_si512(input + kBytesPerChunk * c), v[c]);
    return hn::Vec<D32>{sums};
}
#endif

}  // namespace HWY_NAMESPACE
}  // namespace quillora::ml::kernels
HWY_AFTER_NAMESPACE();

#endif  // include guard
