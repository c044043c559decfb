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

}  // namespace HWY_NAMESPACE
}  // namespace quillora::ml::kernels
HWY_AFTER_NAMESPACE();

#endif  // include guard
