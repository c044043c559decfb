// The exact GELU, x·(1 + erf(x/√2))/2, compiled once per SIMD target and chosen at run time. The
// error function is Abramowitz and Stegun's 7.1.26, within 1.5e-7 of erf everywhere.

#include "ml/kernels/kernels.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "ml/kernels/gelu.cpp"
// clang-format off
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

// After highway.h, so that the math functions are compiled for each target.
#include <hwy/contrib/math/math-inl.h>
// clang-format on

HWY_BEFORE_NAMESPACE();
namespace quillora::ml::kernels {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

template <class D>
HWY_INLINE hn::Vec<D> Gelu(D d, hn::Vec<D> x) {
    const auto z = hn::Abs(hn::Mul(x, hn::Set(d, 0.70710678118654752f)));
    const auto t = hn::Div(hn::Set(d, 1.0f), hn::MulAdd(hn::Set(d, 0.3275911f), z, hn::Set(d, 1.0f)));
    auto p = hn::Set(d, 1.061405429f);
    p = hn::MulAdd(p, t, hn::Set(d, -1.453152027f));
    p = hn::MulAdd(p, t, hn::Set(d, 1.421413741f));
    p = hn::MulAdd(p, t, hn::Set(d, -0.284496736f));
    p = hn::MulAdd(p, t, hn::Set(d, 0.254829592f));
    p = hn::Mul(p, t);
    // erf(|x|/√2) = 1 − p·e^(−z²); erf is odd.
    const auto tail = hn::Mul(p, hn::CallExp(d, hn::Neg(hn::Mul(z, z))));
    const auto erf = hn::CopySignToAbs(hn::Sub(hn::Set(d, 1.0f), tail), x);
    return hn::Mul(hn::Mul(hn::Set(d, 0.5f), x), hn::Add(hn::Set(d, 1.0f), erf));
}

void GeluRows(float* HWY_RESTRICT values, std::size_t count) {
    const hn::ScalableTag<float> d;
    const std::size_t lanes = hn::Lanes(d);
    std::size_t i = 0;
    for (; i + lanes <= count; i += lanes) hn::StoreU(Gelu(d, hn::LoadU(d, values + i)), d, values + i);
    if (i < count) {
        const hn::CappedTag<float, 1> d1;
        for (; i < count; ++i) hn::StoreU(Gelu(d1, hn::LoadU(d1, values + i)), d1, values + i);
    }
}

}  // namespace HWY_NAMESPACE
}  // namespace quillora::ml::kernels
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace quillora::ml::kernels {

HWY_EXPORT(GeluRows);

void gelu_f32(float* values, std::size_t count) { HWY_DYNAMIC_DISPATCH(GeluRows)(values, count); }

}  // namespace quillora::ml::kernels
#endif
