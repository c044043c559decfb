// Matrix-vector products and row conversion for plain f32, f16 and bf16 weights, compiled once per
// SIMD target and chosen at run time.

// Built for the targets of batched.cpp too, whose few-row pass must give each row this file's bits
// on whichever target the dispatch picks.
#define HWY_WANT_AVX3_DL

#include "ml/kernels/kernels.h"

#include <cstring>

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "ml/kernels/float_linear.cpp"
// clang-format off
#include <hwy/foreach_target.h> // IWYU pragma: keep
#include <hwy/highway.h>

#include "ml/kernels/float_block-inl.h"
#include "ml/kernels/row_blocks-inl.h"
// clang-format on

HWY_BEFORE_NAMESPACE();
namespace quillora::ml::kernels {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

template <Dtype kType>
void MatvecRows(const FloatWeight& w, const float* HWY_RESTRICT x, float* HWY_RESTRICT y, std::int64_t rowBegin,
                std::int64_t rowEnd) {
    ForRowBlocks(rowBegin, rowEnd, [&]<int kRows>(std::int64_t r) { FloatBlock<kType, kRows, 1>(w, x, 0, y, 0, r); });
}

template <Dtype kType>
void ConvertRows(const FloatWeight& w, float* HWY_RESTRICT out, std::int64_t rowBegin, std::int64_t rowEnd) {
    const hn::ScalableTag<float> df;
    const auto lanes = static_cast<std::int64_t>(hn::Lanes(df));
    const std::int64_t begin = rowBegin * w.in;
    const std::int64_t count = (rowEnd - rowBegin) * w.in;
    std::int64_t i = 0;
    for (; i + lanes <= count; i += lanes) hn::StoreU(LoadWeights<kType>(df, w.data, begin + i), df, out + i);
    for (; i < count; ++i) out[i] = loadFloat(w.data, kType, static_cast<std::size_t>(begin + i));
}

void MatvecFloat(const FloatWeight& w, const float* x, float* y, std::int64_t r0, std::int64_t r1) {
    switch (w.type) {
    case Dtype::f32: return MatvecRows<Dtype::f32>(w, x, y, r0, r1);
    case Dtype::f16: return MatvecRows<Dtype::f16>(w, x, y, r0, r1);
    case Dtype::bf16: return MatvecRows<Dtype::bf16>(w, x, y, r0, r1);
    default: return;
    }
}

void ConvertFloat(const FloatWeight& w, float* out, std::int64_t r0, std::int64_t r1) {
    switch (w.type) {
    case Dtype::f32: return ConvertRows<Dtype::f32>(w, out, r0, r1);
    case Dtype::f16: return ConvertRows<Dtype::f16>(w, out, r0, r1);
    case Dtype::bf16: return ConvertRows<Dtype::bf16>(w, out, r0, r1);
    default: return;
    }
}

}  // namespace HWY_NAMESPACE
}  // namespace quillora::ml::kernels
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
#include "ml/kernels/unsupported.h"

namespace quillora::ml::kernels {

HWY_EXPORT(MatvecFloat);
HWY_EXPORT(ConvertFloat);

void matvec_float_f32(const FloatWeight& w, const float* x, float* y, std::int64_t rowBegin, std::int64_t rowEnd) {
    require_kernel(w);
    HWY_DYNAMIC_DISPATCH(MatvecFloat)(w, x, y, rowBegin, rowEnd);
}

void convert_rows_f32(const FloatWeight& w, float* out, std::int64_t rowBegin, std::int64_t rowEnd) {
    require_kernel(w);
    HWY_DYNAMIC_DISPATCH(ConvertFloat)(w, out, rowBegin, rowEnd);
}

}  // namespace quillora::ml::kernels
#endif
