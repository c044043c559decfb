// Root-mean-square norms of rows, compiled once per SIMD target and chosen at run time.

#include "ml/kernels/kernels.h"

#include <cmath>

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "ml/kernels/rms_norm.cpp"
// clang-format off
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>
// clang-format on

HWY_BEFORE_NAMESPACE();
namespace quillora::ml::kernels {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

void RmsNormRows(const float* HWY_RESTRICT x, const float* HWY_RESTRICT weight, std::int64_t rows, std::int64_t width,
                 float eps, float* HWY_RESTRICT y) {
    const hn::ScalableTag<double> dd;
    const hn::Rebind<float, decltype(dd)> dh;
    const hn::ScalableTag<float> df;
    const auto halfLanes = static_cast<std::int64_t>(hn::Lanes(dd));
    const auto lanes = static_cast<std::int64_t>(hn::Lanes(df));
    for (std::int64_t r = 0; r < rows; ++r) {
        const float* row = x + r * width;
        float* out = y + r * width;
        // A float's square is exact in double, so the sums differ from one running sum only in
        // the order of their roundings.
        auto sum0 = hn::Zero(dd);
        auto sum1 = hn::Zero(dd);
        std::int64_t i = 0;
        for (; i + 2 * halfLanes <= width; i += 2 * halfLanes) {
            const auto a = hn::PromoteTo(dd, hn::LoadU(dh, row + i));
            const auto b = hn::PromoteTo(dd, hn::LoadU(dh, row + i + halfLanes));
            sum0 = hn::MulAdd(a, a, sum0);
            sum1 = hn::MulAdd(b, b, sum1);
        }
        double squares = hn::GetLane(hn::SumOfLanes(dd, hn::Add(sum0, sum1)));
        for (; i < width; ++i) squares += static_cast<double>(row[i]) * row[i];
        const auto inverse = static_cast<float>(1.0 / std::sqrt(squares / static_cast<double>(width) + eps));
        const auto scale = hn::Set(df, inverse);
        i = 0;
        for (; i + lanes <= width; i += lanes)
            hn::StoreU(hn::Mul(hn::Mul(hn::LoadU(df, row + i), scale), hn::LoadU(df, weight + i)), df, out + i);
        for (; i < width; ++i) out[i] = row[i] * inverse * weight[i];
    }
}

}  // namespace HWY_NAMESPACE
}  // namespace quillora::ml::kernels
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace quillora::ml::kernels {

HWY_EXPORT(RmsNormRows);

void rms_norm_f32(const float* x, const float* weight, std::int64_t rows, std::int64_t width, float eps, float* y) {
    HWY_DYNAMIC_DISPATCH(RmsNormRows)(x, weight, rows, width, eps, y);
}

}  // namespace quillora::ml::kernels
#endif
