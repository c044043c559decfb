// Quantized matrix-vector products and row dequantisation in MLX's affine format, compiled once per
// SIMD target and chosen at run time.

#include "ml/kernels/kernels.h"

#include <cstring>
#include <utility>

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "ml/kernels/quantized.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep
#include <hwy/highway.h>

#ifndef QUILLORA_ML_KERNELS_QUANTIZED_SCALES
#define QUILLORA_ML_KERNELS_QUANTIZED_SCALES
namespace quillora::ml::kernels::detail {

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

} // namespace quillora::ml::kernels::detail
#endif

HWY_BEFORE_NAMESPACE();
namespace quillora::ml::kernels {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

template <int kBits, int kGroup, Dtype kScale>
void MatvecRows(const QuantizedWeight& w, const float* HWY_RESTRICT xp, const float* HWY_RESTRICT sums,
                float* HWY_RESTRICT y, std::int64_t rowBegin, std::int64_t rowEnd)
{
    constexpr int kPerWord = 32 / kBits;
    constexpr int kWords = kGroup * kBits / 32; // words of one group
    // No more lanes than one group has words, so a vector never straddles two scales.
    const hn::CappedTag<float, kWords> df;
    const hn::RebindToUnsigned<decltype(df)> du;
    const hn::RebindToSigned<decltype(df)> di;
    const std::size_t lanes = hn::Lanes(df);
    const auto mask = hn::Set(du, (1u << kBits) - 1u);
    const std::int64_t groups = w.groupsPerRow();
    const std::int64_t stride = w.wordsPerRow();

    for (std::int64_t r = rowBegin; r < rowEnd; ++r) {
        const std::uint32_t* HWY_RESTRICT row = w.words + r * stride;
        auto acc = hn::Zero(df);
        float biasTerm = 0.0f;
        for (std::int64_t g = 0; g < groups; ++g) {
            const std::uint32_t* gw = row + g * kWords;
            const float* gx = xp + g * kGroup;
            // Two chains so consecutive multiply-adds do not wait on each other.
            auto t0 = hn::Zero(df);
            auto t1 = hn::Zero(df);
            for (std::size_t b = 0; b < static_cast<std::size_t>(kWords); b += lanes) {
                const auto v = hn::LoadU(du, gw + b);
                [&]<int... K>(std::integer_sequence<int, K...>) {
                    (
                        [&] {
                            auto q = hn::ShiftRight<K * kBits>(v);
                            if constexpr (K + 1 < kPerWord)
                                q = hn::And(q, mask);
                            const auto qf = hn::ConvertTo(df, hn::BitCast(di, q));
                            const auto xv = hn::LoadU(df, gx + K * kWords + b);
                            if constexpr (K % 2 == 0)
                                t0 = hn::MulAdd(qf, xv, t0);
                            else
                                t1 = hn::MulAdd(qf, xv, t1);
                        }(),
                        ...);
                }(std::make_integer_sequence<int, kPerWord>{});
            }
            const std::int64_t index = r * groups + g;
            acc = hn::MulAdd(hn::Set(df, detail::scaleAt<kScale>(w.scales, index)), hn::Add(t0, t1), acc);
            biasTerm += detail::scaleAt<kScale>(w.biases, index) * sums[g];
        }
        y[r] = hn::GetLane(hn::SumOfLanes(df, acc)) + biasTerm;
    }
}

// Rows in the permuted input order (see permute_input_f32), so a product with a permuted input
// needs no shuffles.
template <int kBits, int kGroup, Dtype kScale>
void DequantizePermutedRows(const QuantizedWeight& w, float* HWY_RESTRICT out, std::int64_t rowBegin,
                            std::int64_t rowEnd)
{
    constexpr int kPerWord = 32 / kBits;
    constexpr int kWords = kGroup * kBits / 32;
    const hn::CappedTag<float, kWords> df;
    const hn::RebindToUnsigned<decltype(df)> du;
    const hn::RebindToSigned<decltype(df)> di;
    const std::size_t lanes = hn::Lanes(df);
    const auto mask = hn::Set(du, (1u << kBits) - 1u);
    const std::int64_t groups = w.groupsPerRow();
    const std::int64_t stride = w.wordsPerRow();

    for (std::int64_t r = rowBegin; r < rowEnd; ++r) {
        const std::uint32_t* row = w.words + r * stride;
        float* rowOut = out + (r - rowBegin) * w.in;
        for (std::int64_t g = 0; g < groups; ++g) {
            const std::int64_t index = r * groups + g;
            const auto scale = hn::Set(df, detail::scaleAt<kScale>(w.scales, index));
            const auto bias = hn::Set(df, detail::scaleAt<kScale>(w.biases, index));
            float* gOut = rowOut + g * kGroup;
            for (std::size_t b = 0; b < static_cast<std::size_t>(kWords); b += lanes) {
                const auto v = hn::LoadU(du, row + g * kWords + b);
                [&]<int... K>(std::integer_sequence<int, K...>) {
                    (
                        [&] {
                            auto q = hn::ShiftRight<K * kBits>(v);
                            if constexpr (K + 1 < kPerWord)
                                q = hn::And(q, mask);
                            const auto qf = hn::ConvertTo(df, hn::BitCast(di, q));
                            hn::StoreU(hn::MulAdd(qf, scale, bias), df, gOut + K * kWords + b);
                        }(),
                        ...);
                }(std::make_integer_sequence<int, kPerWord>{});
            }
        }
    }
}

#define QUILLORA_FORMAT_CASES(FN, ...)                                                               \
    switch (w.scaleType) {                                                                           \
    case Dtype::f32: return FN<kBits, kGroup, Dtype::f32>(__VA_ARGS__);                               \
    case Dtype::f16: return FN<kBits, kGroup, Dtype::f16>(__VA_ARGS__);                               \
    case Dtype::bf16: return FN<kBits, kGroup, Dtype::bf16>(__VA_ARGS__);                             \
    default: return;                                                                                  \
    }

template <int kBits, int kGroup>
void MatvecFormat(const QuantizedWeight& w, const float* xp, const float* sums, float* y, std::int64_t r0,
                  std::int64_t r1)
{
    QUILLORA_FORMAT_CASES(MatvecRows, w, xp, sums, y, r0, r1)
}

template <int kBits, int kGroup>
void DequantizeFormat(const QuantizedWeight& w, float* out, std::int64_t r0, std::int64_t r1)
{
    QUILLORA_FORMAT_CASES(DequantizePermutedRows, w, out, r0, r1)
}
#undef QUILLORA_FORMAT_CASES

void MatvecQ(const QuantizedWeight& w, const float* xp, const float* sums, float* y, std::int64_t r0,
             std::int64_t r1)
{
    const int key = w.bits * 1000 + w.groupSize;
    switch (key) {
    case 4032: return MatvecFormat<4, 32>(w, xp, sums, y, r0, r1);
    case 4064: return MatvecFormat<4, 64>(w, xp, sums, y, r0, r1);
    case 4128: return MatvecFormat<4, 128>(w, xp, sums, y, r0, r1);
    case 8032: return MatvecFormat<8, 32>(w, xp, sums, y, r0, r1);
    case 8064: return MatvecFormat<8, 64>(w, xp, sums, y, r0, r1);
    case 8128: return MatvecFormat<8, 128>(w, xp, sums, y, r0, r1);
    default: return;
    }
}

void DequantizeQ(const QuantizedWeight& w, float* out, std::int64_t r0, std::int64_t r1)
{
    const int key = w.bits * 1000 + w.groupSize;
    switch (key) {
    case 4032: return DequantizeFormat<4, 32>(w, out, r0, r1);
    case 4064: return DequantizeFormat<4, 64>(w, out, r0, r1);
    case 4128: return DequantizeFormat<4, 128>(w, out, r0, r1);
    case 8032: return DequantizeFormat<8, 32>(w, out, r0, r1);
    case 8064: return DequantizeFormat<8, 64>(w, out, r0, r1);
    case 8128: return DequantizeFormat<8, 128>(w, out, r0, r1);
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

HWY_EXPORT(MatvecQ);
HWY_EXPORT(DequantizeQ);

namespace {

[[noreturn]] void unsupported(const QuantizedWeight& w)
{
    std::fprintf(stderr, "quillora: no quantized kernel for %d bits, group %d, scales %s\n", w.bits,
                 w.groupSize, std::string(dtypeName(w.scaleType)).c_str());
    std::abort();
}

void check(const QuantizedWeight& w)
{
    if (!supportsQuantization(w.bits, w.groupSize) || !isFloating(w.scaleType) || w.in % w.groupSize != 0)
        unsupported(w);
}

} // namespace

bool supportsQuantization(int bits, int groupSize)
{
    return (bits == 4 || bits == 8) && (groupSize == 32 || groupSize == 64 || groupSize == 128);
}

void permute_input_f32(int bits, int groupSize, const float* x, std::int64_t in, float* out)
{
    const int perWord = 32 / bits;
    const int words = groupSize / perWord;
    for (std::int64_t g = 0; g < in; g += groupSize)
        for (int j = 0; j < words; ++j)
            for (int k = 0; k < perWord; ++k)
                out[g + k * words + j] = x[g + j * perWord + k];
}

void group_sums_f32(int groupSize, const float* x, std::int64_t in, float* sums)
{
    for (std::int64_t g = 0; g < in / groupSize; ++g) {
        float sum = 0.0f;
        for (int i = 0; i < groupSize; ++i)
            sum += x[g * groupSize + i];
        sums[g] = sum;
    }
}

void matvec_q_f32(const QuantizedWeight& w, const float* xPermuted, const float* groupSums, float* y,
                  std::int64_t rowBegin, std::int64_t rowEnd)
{
    check(w);
    HWY_DYNAMIC_DISPATCH(MatvecQ)(w, xPermuted, groupSums, y, rowBegin, rowEnd);
}

void dequantize_rows_f32(const QuantizedWeight& w, float* out, std::int64_t rowBegin, std::int64_t rowEnd)
{
    check(w);
    const int perWord = 32 / w.bits;
    const int words = w.groupSize / perWord;
    float permuted[128];
    for (std::int64_t r = rowBegin; r < rowEnd; ++r) {
        float* rowOut = out + (r - rowBegin) * w.in;
        // Group by group through a small buffer, so the caller's rows come out in natural order.
        QuantizedWeight group = w;
        for (std::int64_t g = 0; g < w.groupsPerRow(); ++g) {
            group.words = w.words + r * w.wordsPerRow() + g * words;
            group.scales = static_cast<const unsigned char*>(w.scales)
                           + static_cast<std::size_t>(r * w.groupsPerRow() + g) * byteSize(w.scaleType);
            group.biases = static_cast<const unsigned char*>(w.biases)
                           + static_cast<std::size_t>(r * w.groupsPerRow() + g) * byteSize(w.scaleType);
            group.rows = 1;
            group.in = w.groupSize;
            HWY_DYNAMIC_DISPATCH(DequantizeQ)(group, permuted, 0, 1);
            for (int j = 0; j < words; ++j)
                for (int k = 0; k < perWord; ++k)
                    rowOut[g * w.groupSize + j * perWord + k] = permuted[k * words + j];
        }
    }
}

void dequantize_rows_permuted_f32(const QuantizedWeight& w, float* out, std::int64_t rowBegin,
                                  std::int64_t rowEnd)
{
    check(w);
    HWY_DYNAMIC_DISPATCH(DequantizeQ)(w, out, rowBegin, rowEnd);
}

} // namespace quillora::ml::kernels
#endif
