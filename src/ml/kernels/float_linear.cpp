// Matrix-vector products and row conversion for plain f32, f16 and bf16 weights, compiled once per
// SIMD target and chosen at run time.

#include "ml/kernels/kernels.h"

#include <cstring>

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "ml/kernels/float_linear.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep
#include <hwy/highway.h>

#include "ml/kernels/row_blocks-inl.h"

HWY_BEFORE_NAMESPACE();
namespace quillora::ml::kernels {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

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

template <Dtype kType, int kRows>
HWY_INLINE void MatvecBlock(const FloatWeight& w, const float* HWY_RESTRICT x, float* HWY_RESTRICT y,
                            std::int64_t r)
{
    const hn::ScalableTag<float> df;
    const auto lanes = static_cast<std::int64_t>(hn::Lanes(df));
    hn::Vec<decltype(df)> acc[kRows];
#pragma GCC unroll 4
    for (int k = 0; k < kRows; ++k)
        acc[k] = hn::Zero(df);
    std::int64_t i = 0;
    for (; i + lanes <= w.in; i += lanes) {
        const auto xv = hn::LoadU(df, x + i);
#pragma GCC unroll 4
        for (int k = 0; k < kRows; ++k)
            acc[k] = hn::MulAdd(LoadWeights<kType>(df, w.data, (r + k) * w.in + i), xv, acc[k]);
    }
#pragma GCC unroll 4
    for (int k = 0; k < kRows; ++k) {
        float sum = hn::GetLane(hn::SumOfLanes(df, acc[k]));
        // The leftovers of a width that is not a multiple of the lanes.
        for (std::int64_t j = i; j < w.in; ++j)
            sum += x[j] * loadFloat(w.data, kType, static_cast<std::size_t>((r + k) * w.in + j));
        y[r + k] = sum;
    }
}

template <Dtype kType>
void MatvecRows(const FloatWeight& w, const float* HWY_RESTRICT x, float* HWY_RESTRICT y,
                std::int64_t rowBegin, std::int64_t rowEnd)
{
    ForRowBlocks(rowBegin, rowEnd, [&]<int kRows>(std::int64_t r) { MatvecBlock<kType, kRows>(w, x, y, r); });
}

template <Dtype kType>
void ConvertRows(const FloatWeight& w, float* HWY_RESTRICT out, std::int64_t rowBegin, std::int64_t rowEnd)
{
    const hn::ScalableTag<float> df;
    const auto lanes = static_cast<std::int64_t>(hn::Lanes(df));
    const std::int64_t begin = rowBegin * w.in;
    const std::int64_t count = (rowEnd - rowBegin) * w.in;
    std::int64_t i = 0;
    for (; i + lanes <= count; i += lanes)
        hn::StoreU(LoadWeights<kType>(df, w.data, begin + i), df, out + i);
    for (; i < count; ++i)
        out[i] = loadFloat(w.data, kType, static_cast<std::size_t>(begin + i));
}

void MatvecFloat(const FloatWeight& w, const float* x, float* y, std::int64_t r0, std::int64_t r1)
{
    switch (w.type) {
    case Dtype::f32: return MatvecRows<Dtype::f32>(w, x, y, r0, r1);
    case Dtype::f16: return MatvecRows<Dtype::f16>(w, x, y, r0, r1);
    case Dtype::bf16: return MatvecRows<Dtype::bf16>(w, x, y, r0, r1);
    default: return;
    }
}

void ConvertFloat(const FloatWeight& w, float* out, std::int64_t r0, std::int64_t r1)
{
    switch (w.type) {
    case Dtype::f32: return ConvertRows<Dtype::f32>(w, out, r0, r1);
    case Dtype::f16: return ConvertRows<Dtype::f16>(w, out, r0, r1);
    case Dtype::bf16: return ConvertRows<Dtype::bf16>(w, out, r0, r1);
    default: return;
    }
}

} // namespace HWY_NAMESPACE
} // namespace quillora::ml::kernels
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
#include <cstdio>
#include <cstdlib>

namespace quillora::ml::kernels {

HWY_EXPORT(MatvecFloat);
HWY_EXPORT(ConvertFloat);

namespace {

void check(const FloatWeight& w)
{
    if (!isFloating(w.type)) {
        std::fprintf(stderr, "quillora: no float kernel for %s weights\n", std::string(dtypeName(w.type)).c_str());
        std::abort();
    }
}

} // namespace

void matvec_float_f32(const FloatWeight& w, const float* x, float* y, std::int64_t rowBegin,
                      std::int64_t rowEnd)
{
    check(w);
    HWY_DYNAMIC_DISPATCH(MatvecFloat)(w, x, y, rowBegin, rowEnd);
}

void convert_rows_f32(const FloatWeight& w, float* out, std::int64_t rowBegin, std::int64_t rowEnd)
{
    check(w);
    HWY_DYNAMIC_DISPATCH(ConvertFloat)(w, out, rowBegin, rowEnd);
}

} // namespace quillora::ml::kernels
#endif
