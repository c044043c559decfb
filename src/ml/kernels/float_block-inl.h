// The block of a plain-weight matrix-vector product, included once per SIMD target: the one-row
// kernels and the few-row ones run the same block, so a row comes out of both with the same bits.

#if defined(QUILLORA_ML_KERNELS_FLOAT_BLOCK_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef QUILLORA_ML_KERNELS_FLOAT_BLOCK_INL_H_
#undef QUILLORA_ML_KERNELS_FLOAT_BLOCK_INL_H_
#else
#define QUILLORA_ML_KERNELS_FLOAT_BLOCK_INL_H_
#endif

#include "ml/dtype.h"
#include "ml/kernels/kernels.h"

#include <hwy/highway.h>

#include <cstdint>

HWY_BEFORE_NAMESPACE();
namespace quillora::ml::kernels {
namespace HWY_NAMESPACE {

// Loads lanes(df) weights starting at element i as f32.
template <Dtype kType, class D>
HWY_INLINE hwy::HWY_NAMESPACE::Vec<D> LoadWeights(D df, const void* data, std::int64_t i) {
    namespace hn = hwy::HWY_NAMESPACE;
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

// Weight rows [r, r + kRows) against kInputs input rows x + j · ldx, into y[j · ldy + row]: each
// weight load serves every input, each input load every row.
template <Dtype kType, int kRows, int kInputs>
HWY_INLINE void FloatBlock(const FloatWeight& w, const float* HWY_RESTRICT x, std::int64_t ldx, float* HWY_RESTRICT y,
                           std::int64_t ldy, std::int64_t r) {
    namespace hn = hwy::HWY_NAMESPACE;
    const hn::ScalableTag<float> df;
    const auto lanes = static_cast<std::int64_t>(hn::Lanes(df));
    hn::Vec<decltype(df)> acc[kRows][kInputs];
#pragma GCC unroll 4
    for (int k = 0; k < kRows; ++k)
#pragma GCC unroll 4
        for (int j = 0; j < kInputs; ++j) acc[k][j] = hn::Zero(df);
    std::int64_t i = 0;
    for (; i + lanes <= w.in; i += lanes) {
        hn::Vec<decltype(df)> wv[kRows];
#pragma GCC unroll 4
        for (int k = 0; k < kRows; ++k) wv[k] = LoadWeights<kType>(df, w.data, (r + k) * w.in + i);
#pragma GCC unroll 4
        for (int j = 0; j < kInputs; ++j) {
            const auto xv = hn::LoadU(df, x + j * ldx + i);
#pragma GCC unroll 4
            for (int k = 0; k < kRows; ++k) acc[k][j] = hn::MulAdd(wv[k], xv, acc[k][j]);
        }
    }
#pragma GCC unroll 4
    for (int k = 0; k < kRows; ++k)
#pragma GCC unroll 4
        for (int j = 0; j < kInputs; ++j) {
            float sum = hn::GetLane(hn::SumOfLanes(df, acc[k][j]));
            // The leftovers of a width that is not a multiple of the lanes.
            const float* xj = x + j * ldx;
            for (std::int64_t e = i; e < w.in; ++e)
                sum += xj[e] * loadFloat(w.data, kType, static_cast<std::size_t>((r + k) * w.in + e));
            y[j * ldy + r + k] = sum;
        }
}

}  // namespace HWY_NAMESPACE
}  // namespace quillora::ml::kernels
HWY_AFTER_NAMESPACE();

#endif
