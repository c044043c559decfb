// Matrix-vector products of a few input rows sharing each weight load, compiled once per SIMD
// target and chosen at run time. The reads and sums of one row mirror those of quantized.cpp and
// float_linear.cpp step for step: same vector tags, same tiles of groups, same reductions. The
// integer dot product of a group is exact, so only its float steps need that order.

#include "ml/kernels/batched.h"

#include <algorithm>
#include <cstring>

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "ml/kernels/batched.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep
#include <hwy/cache_control.h>
#include <hwy/highway.h>

#ifndef QUILLORA_ML_KERNELS_BATCHED_ONCE
#define QUILLORA_ML_KERNELS_BATCHED_ONCE
namespace quillora::ml::kernels::batched_detail {

// Scale and bias reads: the tables may sit at any byte offset of a mapped file.
template <Dtype kType>
inline float scaleAt(const void* table, std::int64_t index)
{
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

template <int kBits, int kGroup>
struct Layout {
    static constexpr int kPlanes = 8 / kBits;
    static constexpr int kGroupBytes = kGroup / kPlanes;
};

// Input rows taken together: their accumulators and sums stay in registers.
inline constexpr int kMostInputs = 8;

} // namespace quillora::ml::kernels::batched_detail
#endif

HWY_BEFORE_NAMESPACE();
namespace quillora::ml::kernels {
namespace HWY_NAMESPACE {
namespace batched {
namespace hn = hwy::HWY_NAMESPACE;
using batched_detail::Layout;

constexpr std::size_t kCacheLine = 64;

template <typename T, int kBits, int kGroup>
using CodeTag = hn::CappedTag<T, Layout<kBits, kGroup>::kGroupBytes>;

template <int kBits, class D>
HWY_INLINE void DecodeCodes(D d, const std::uint8_t* HWY_RESTRICT bytes, hn::Vec<D>* planes)
{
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

template <Dtype kType, class DF>
HWY_INLINE hn::Vec<DF> LoadScales(DF df, const void* table, std::int64_t index)
{
    const auto* bytes = static_cast<const std::uint8_t*>(table);
    if constexpr (hn::MaxLanes(DF()) == 1) {
        return hn::Set(df, batched_detail::scaleAt<kType>(table, index));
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

// Weight row r against kInputs input rows: each group's codes are unpacked once and meet every
// input in turn.
template <int kBits, int kGroup, Dtype kScale, int kInputs>
HWY_INLINE void QuantizedRow(const QuantizedWeight& w, const QuantizedInput* HWY_RESTRICT x, float* HWY_RESTRICT y,
                             std::int64_t ldy, std::int64_t r)
{
    using L = Layout<kBits, kGroup>;
    const CodeTag<std::int16_t, kBits, kGroup> d16;
    const hn::RepartitionToWide<decltype(d16)> d32;
    const hn::Rebind<float, decltype(d32)> df;
    const std::size_t lanes = hn::Lanes(d16);
    const std::int64_t groups = w.groupsPerRow();
    const std::int64_t rowBytes = w.wordsPerRow() * 4;
    const std::uint8_t* row = reinterpret_cast<const std::uint8_t*>(w.words) + r * rowBytes;

    hn::Vec<decltype(df)> acc[kInputs];
    float biasTerm[kInputs];
#pragma GCC unroll 8
    for (int j = 0; j < kInputs; ++j) {
        acc[j] = hn::Zero(df);
        biasTerm[j] = 0.0f;
    }
    const auto tile = [&](auto ds, std::int64_t g0) HWY_ATTR {
        HWY_ALIGN float combined[kInputs][hn::MaxLanes(ds)];
        for (std::size_t o = 0; o < hn::Lanes(ds) * L::kGroupBytes; o += kCacheLine)
            hwy::Prefetch(row + rowBytes + g0 * L::kGroupBytes + o);
        const std::int64_t index = r * groups + g0;
        const auto scales = LoadScales<kScale>(ds, w.scales, index);
        const auto biases = LoadScales<kScale>(ds, w.biases, index);
#pragma GCC unroll 8
        for (int j = 0; j < kInputs; ++j) {
            hn::Store(hn::Mul(scales, hn::LoadU(ds, x[j].scales + g0)), ds, combined[j]);
            biasTerm[j] += hn::GetLane(hn::SumOfLanes(ds, hn::Mul(biases, hn::LoadU(ds, x[j].sums + g0))));
        }
        for (std::size_t t = 0; t < hn::Lanes(ds); ++t) {
            const std::int64_t g = g0 + static_cast<std::int64_t>(t);
            hn::Vec<decltype(d32)> dot0[kInputs];
            hn::Vec<decltype(d32)> dot1[kInputs];
#pragma GCC unroll 8
            for (int j = 0; j < kInputs; ++j) {
                dot0[j] = hn::Zero(d32);
                dot1[j] = hn::Zero(d32);
            }
#pragma GCC unroll 8
            for (std::size_t b = 0; b < static_cast<std::size_t>(L::kGroupBytes); b += lanes) {
                hn::Vec<decltype(d16)> q[L::kPlanes];
                DecodeCodes<kBits>(d16, row + g * L::kGroupBytes + b, q);
#pragma GCC unroll 8
                for (int j = 0; j < kInputs; ++j) {
                    const std::int16_t* gx = x[j].codes + g * kGroup + b;
#pragma GCC unroll 4
                    for (int p = 0; p < L::kPlanes; ++p)
                        dot0[j] = hn::ReorderWidenMulAccumulate(d32, q[p], hn::LoadU(d16, gx + p * L::kGroupBytes),
                                                                dot0[j], dot1[j]);
                }
            }
#pragma GCC unroll 8
            for (int j = 0; j < kInputs; ++j) {
                const auto dot = hn::ConvertTo(df, hn::RearrangeToOddPlusEven(dot0[j], dot1[j]));
                acc[j] = hn::MulAdd(hn::Set(df, combined[j][t]), dot, acc[j]);
            }
        }
    };
    const hn::ScalableTag<float> dTile;
    const auto tileGroups = static_cast<std::int64_t>(hn::Lanes(dTile));
    std::int64_t g = 0;
    for (; g + tileGroups <= groups; g += tileGroups)
        tile(dTile, g);
    for (; g < groups; ++g)
        tile(hn::CappedTag<float, 1>(), g);
#pragma GCC unroll 8
    for (int j = 0; j < kInputs; ++j)
        y[j * ldy + r] = hn::GetLane(hn::SumOfLanes(df, acc[j])) + biasTerm[j];
}

template <int kBits, int kGroup, Dtype kScale>
struct QuantizedRows {
    template <int kInputs>
    static void rows(const QuantizedWeight& w, const QuantizedInput* x, float* y, std::int64_t ldy,
                     std::int64_t rowBegin, std::int64_t rowEnd)
    {
        for (std::int64_t r = rowBegin; r < rowEnd; ++r)
            QuantizedRow<kBits, kGroup, kScale, kInputs>(w, x, y, ldy, r);
    }

    static void run(const QuantizedWeight& w, const QuantizedInput* x, std::int64_t count, float* y,
                    std::int64_t ldy, std::int64_t rowBegin, std::int64_t rowEnd)
    {
        for (std::int64_t j = 0; j < count; j += batched_detail::kMostInputs) {
            const QuantizedInput* xj = x + j;
            float* yj = y + j * ldy;
            switch (std::min<std::int64_t>(count - j, batched_detail::kMostInputs)) {
            case 1: rows<1>(w, xj, yj, ldy, rowBegin, rowEnd); break;
            case 2: rows<2>(w, xj, yj, ldy, rowBegin, rowEnd); break;
            case 3: rows<3>(w, xj, yj, ldy, rowBegin, rowEnd); break;
            case 4: rows<4>(w, xj, yj, ldy, rowBegin, rowEnd); break;
            case 5: rows<5>(w, xj, yj, ldy, rowBegin, rowEnd); break;
            case 6: rows<6>(w, xj, yj, ldy, rowBegin, rowEnd); break;
            case 7: rows<7>(w, xj, yj, ldy, rowBegin, rowEnd); break;
            default: rows<8>(w, xj, yj, ldy, rowBegin, rowEnd); break;
            }
        }
    }
};

template <int kBits, int kGroup>
HWY_INLINE void WithScaleType(const QuantizedWeight& w, const QuantizedInput* x, std::int64_t count, float* y,
                              std::int64_t ldy, std::int64_t r0, std::int64_t r1)
{
    switch (w.scaleType) {
    case Dtype::f32: return QuantizedRows<kBits, kGroup, Dtype::f32>::run(w, x, count, y, ldy, r0, r1);
    case Dtype::f16: return QuantizedRows<kBits, kGroup, Dtype::f16>::run(w, x, count, y, ldy, r0, r1);
    case Dtype::bf16: return QuantizedRows<kBits, kGroup, Dtype::bf16>::run(w, x, count, y, ldy, r0, r1);
    default: return;
    }
}

// Loads lanes(df) weights starting at element i as f32.
template <Dtype kType, class D>
HWY_INLINE hn::Vec<D> LoadWeights(D df, const void* data, std::int64_t i)
{
    if constexpr (kType == Dtype::f32) {
        return hn::LoadU(df, static_cast<const float*>(data) + i);
    } else if constexpr (kType == Dtype::bf16) {
        const hn::Rebind<hwy::bfloat16_t, D> dh;
        return hn::PromoteTo(df, hn::LoadU(dh, static_cast<const hwy::bfloat16_t*>(data) + i));
    } else {
        const hn::Rebind<hwy::float16_t, D> dh;
        return hn::PromoteTo(df, hn::LoadU(dh, static_cast<const hwy::float16_t*>(data) + i));
    }
}

template <Dtype kType, int kInputs>
HWY_INLINE void FloatRow(const FloatWeight& w, const float* HWY_RESTRICT x, std::int64_t ldx, float* HWY_RESTRICT y,
                         std::int64_t ldy, std::int64_t r)
{
    const hn::ScalableTag<float> df;
    const auto lanes = static_cast<std::int64_t>(hn::Lanes(df));
    hn::Vec<decltype(df)> acc[kInputs];
#pragma GCC unroll 8
    for (int j = 0; j < kInputs; ++j)
        acc[j] = hn::Zero(df);
    std::int64_t i = 0;
    for (; i + lanes <= w.in; i += lanes) {
        const auto wv = LoadWeights<kType>(df, w.data, r * w.in + i);
#pragma GCC unroll 8
        for (int j = 0; j < kInputs; ++j)
            acc[j] = hn::MulAdd(wv, hn::LoadU(df, x + j * ldx + i), acc[j]);
    }
#pragma GCC unroll 8
    for (int j = 0; j < kInputs; ++j) {
        float sum = hn::GetLane(hn::SumOfLanes(df, acc[j]));
        const float* xj = x + j * ldx;
        for (std::int64_t k = i; k < w.in; ++k)
            sum += xj[k] * loadFloat(w.data, kType, static_cast<std::size_t>(r * w.in + k));
        y[j * ldy + r] = sum;
    }
}

template <Dtype kType>
struct FloatRows {
    template <int kInputs>
    static void rows(const FloatWeight& w, const float* x, std::int64_t ldx, float* y, std::int64_t ldy,
                     std::int64_t rowBegin, std::int64_t rowEnd)
    {
        for (std::int64_t r = rowBegin; r < rowEnd; ++r)
            FloatRow<kType, kInputs>(w, x, ldx, y, ldy, r);
    }

    static void run(const FloatWeight& w, const float* x, std::int64_t ldx, std::int64_t count, float* y,
                    std::int64_t ldy, std::int64_t rowBegin, std::int64_t rowEnd)
    {
        for (std::int64_t j = 0; j < count; j += batched_detail::kMostInputs) {
            const float* xj = x + j * ldx;
            float* yj = y + j * ldy;
            switch (std::min<std::int64_t>(count - j, batched_detail::kMostInputs)) {
            case 1: rows<1>(w, xj, ldx, yj, ldy, rowBegin, rowEnd); break;
            case 2: rows<2>(w, xj, ldx, yj, ldy, rowBegin, rowEnd); break;
            case 3: rows<3>(w, xj, ldx, yj, ldy, rowBegin, rowEnd); break;
            case 4: rows<4>(w, xj, ldx, yj, ldy, rowBegin, rowEnd); break;
            case 5: rows<5>(w, xj, ldx, yj, ldy, rowBegin, rowEnd); break;
            case 6: rows<6>(w, xj, ldx, yj, ldy, rowBegin, rowEnd); break;
            case 7: rows<7>(w, xj, ldx, yj, ldy, rowBegin, rowEnd); break;
            default: rows<8>(w, xj, ldx, yj, ldy, rowBegin, rowEnd); break;
            }
        }
    }
};

} // namespace batched

void MatvecQRows(const QuantizedWeight& w, const QuantizedInput* x, std::int64_t count, float* y, std::int64_t ldy,
                 std::int64_t r0, std::int64_t r1)
{
    switch (w.bits * 1000 + w.groupSize) {
    case 4032: return batched::WithScaleType<4, 32>(w, x, count, y, ldy, r0, r1);
    case 4064: return batched::WithScaleType<4, 64>(w, x, count, y, ldy, r0, r1);
    case 4128: return batched::WithScaleType<4, 128>(w, x, count, y, ldy, r0, r1);
    case 8032: return batched::WithScaleType<8, 32>(w, x, count, y, ldy, r0, r1);
    case 8064: return batched::WithScaleType<8, 64>(w, x, count, y, ldy, r0, r1);
    case 8128: return batched::WithScaleType<8, 128>(w, x, count, y, ldy, r0, r1);
    default: return;
    }
}

void MatvecFloatRows(const FloatWeight& w, const float* x, std::int64_t ldx, std::int64_t count, float* y,
                     std::int64_t ldy, std::int64_t r0, std::int64_t r1)
{
    switch (w.type) {
    case Dtype::f32: return batched::FloatRows<Dtype::f32>::run(w, x, ldx, count, y, ldy, r0, r1);
    case Dtype::f16: return batched::FloatRows<Dtype::f16>::run(w, x, ldx, count, y, ldy, r0, r1);
    case Dtype::bf16: return batched::FloatRows<Dtype::bf16>::run(w, x, ldx, count, y, ldy, r0, r1);
    default: return;
    }
}

} // namespace HWY_NAMESPACE
} // namespace quillora::ml::kernels
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
#include <cstdio>
#include <cstdlib>
#include <string>

namespace quillora::ml::kernels {

HWY_EXPORT(MatvecQRows);
HWY_EXPORT(MatvecFloatRows);

void matvec_q_rows_f32(const QuantizedWeight& w, const QuantizedInput* x, std::int64_t count, float* y,
                       std::int64_t ldy, std::int64_t rowBegin, std::int64_t rowEnd)
{
    if (!supportsQuantization(w.bits, w.groupSize) || !isFloating(w.scaleType) || w.in % w.groupSize != 0) {
        std::fprintf(stderr, "quillora: no quantized kernel for %d bits, group %d, scales %s\n", w.bits,
                     w.groupSize, std::string(dtypeName(w.scaleType)).c_str());
        std::abort();
    }
    HWY_DYNAMIC_DISPATCH(MatvecQRows)(w, x, count, y, ldy, rowBegin, rowEnd);
}

void matvec_float_rows_f32(const FloatWeight& w, const float* x, std::int64_t ldx, std::int64_t count, float* y,
                           std::int64_t ldy, std::int64_t rowBegin, std::int64_t rowEnd)
{
    if (!isFloating(w.type)) {
        std::fprintf(stderr, "quillora: no float kernel for %s weights\n", std::string(dtypeName(w.type)).c_str());
        std::abort();
    }
    HWY_DYNAMIC_DISPATCH(MatvecFloatRows)(w, x, ldx, count, y, ldy, rowBegin, rowEnd);
}

} // namespace quillora::ml::kernels
#endif
