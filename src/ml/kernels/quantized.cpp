// Quantized matrix-vector products and row dequantisation in MLX's affine format, compiled once per
// SIMD target and chosen at run time.

#include "ml/kernels/kernels.h"

#include <cstring>
#include <type_traits>
#include <utility>

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "ml/kernels/quantized.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep
#include <hwy/cache_control.h>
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

// Codes are read in units that widen to one 32-bit lane each: 16-bit units of four 4-bit codes,
// or single 8-bit codes. Unit j of a row holds elements j·C … j·C + C − 1, element j·C + k in bits
// [k·b, (k+1)·b) of the unit (little-endian packing makes this hold across word boundaries).
template <int kBits>
using CodeUnit = std::conditional_t<kBits == 4, std::uint16_t, std::uint8_t>;

constexpr std::size_t kPrefetchBytes = 1024;

template <int kBits, int kGroup>
struct Layout {
    static constexpr int kPerUnit = 8 * static_cast<int>(sizeof(CodeUnit<kBits>)) / kBits;
    static constexpr int kUnits = kGroup / kPerUnit; // units of one group
};

// kRows rows at a time share each input load.
template <int kBits, int kGroup, Dtype kScale, int kRows>
HWY_INLINE void MatvecBlock(const QuantizedWeight& w, const float* HWY_RESTRICT xp,
                            const float* HWY_RESTRICT sums, float* HWY_RESTRICT y, std::int64_t r)
{
    using L = Layout<kBits, kGroup>;
    using Unit = CodeUnit<kBits>;
    // No more lanes than one group has units, so a vector never straddles two scales.
    const hn::CappedTag<float, L::kUnits> df;
    const hn::RebindToUnsigned<decltype(df)> du;
    const hn::RebindToSigned<decltype(df)> di;
    const hn::Rebind<Unit, decltype(df)> dunit;
    const std::size_t lanes = hn::Lanes(df);
    const auto mask = hn::Set(du, (1u << kBits) - 1u);
    const std::int64_t groups = w.groupsPerRow();

    const Unit* rows[kRows];
    for (int i = 0; i < kRows; ++i)
        rows[i] = reinterpret_cast<const Unit*>(w.words + (r + i) * w.wordsPerRow());
    hn::Vec<decltype(df)> acc[kRows];
    float biasTerm[kRows];
    for (int i = 0; i < kRows; ++i) {
        acc[i] = hn::Zero(df);
        biasTerm[i] = 0.0f;
    }
    for (std::int64_t g = 0; g < groups; ++g) {
        const float* gx = xp + g * kGroup;
        hn::Vec<decltype(df)> t0[kRows];
        hn::Vec<decltype(df)> t1[kRows];
        for (int i = 0; i < kRows; ++i) {
            t0[i] = hn::Zero(df);
            t1[i] = hn::Zero(df);
        }
        // Rows stream from memory: ask for the codes a few groups ahead.
        for (int i = 0; i < kRows; ++i)
            hwy::Prefetch(reinterpret_cast<const unsigned char*>(rows[i] + g * L::kUnits) + kPrefetchBytes);
        for (std::size_t b = 0; b < static_cast<std::size_t>(L::kUnits); b += lanes) {
            hn::Vec<decltype(du)> v[kRows];
            for (int i = 0; i < kRows; ++i)
                v[i] = hn::PromoteTo(du, hn::LoadU(dunit, rows[i] + g * L::kUnits + b));
            const bool oddBlock = ((b / lanes) & 1u) != 0;
            [&]<int... K>(std::integer_sequence<int, K...>) {
                (
                    [&] {
                        const auto xv = hn::LoadU(df, gx + K * L::kUnits + b);
                        for (int i = 0; i < kRows; ++i) {
                            auto q = hn::ShiftRight<K * kBits>(v[i]);
                            if constexpr (K + 1 < L::kPerUnit)
                                q = hn::And(q, mask);
                            const auto qf = hn::ConvertTo(df, hn::BitCast(di, q));
                            // Two chains so consecutive multiply-adds do not wait on each other.
                            if ((K % 2 == 1) != oddBlock)
                                t1[i] = hn::MulAdd(qf, xv, t1[i]);
                            else
                                t0[i] = hn::MulAdd(qf, xv, t0[i]);
                        }
                    }(),
                    ...);
            }(std::make_integer_sequence<int, L::kPerUnit>{});
        }
        for (int i = 0; i < kRows; ++i) {
            const std::int64_t index = (r + i) * groups + g;
            acc[i] = hn::MulAdd(hn::Set(df, detail::scaleAt<kScale>(w.scales, index)), hn::Add(t0[i], t1[i]), acc[i]);
            biasTerm[i] += detail::scaleAt<kScale>(w.biases, index) * sums[g];
        }
    }
    for (int i = 0; i < kRows; ++i)
        y[r + i] = hn::GetLane(hn::SumOfLanes(df, acc[i])) + biasTerm[i];
}

template <int kBits, int kGroup, Dtype kScale>
void MatvecRows(const QuantizedWeight& w, const float* HWY_RESTRICT xp, const float* HWY_RESTRICT sums,
                float* HWY_RESTRICT y, std::int64_t rowBegin, std::int64_t rowEnd)
{
    // One row at a time: blocks of several rows measured slower here (their vectors spill).
    for (std::int64_t r = rowBegin; r < rowEnd; ++r)
        MatvecBlock<kBits, kGroup, kScale, 1>(w, xp, sums, y, r);
}

// Rows in the permuted input order (see permute_input_f32), so a product with a permuted input
// needs no shuffles.
template <int kBits, int kGroup, Dtype kScale>
void DequantizePermutedRows(const QuantizedWeight& w, float* HWY_RESTRICT out, std::int64_t rowBegin,
                            std::int64_t rowEnd)
{
    using L = Layout<kBits, kGroup>;
    using Unit = CodeUnit<kBits>;
    const hn::CappedTag<float, L::kUnits> df;
    const hn::RebindToUnsigned<decltype(df)> du;
    const hn::RebindToSigned<decltype(df)> di;
    const hn::Rebind<Unit, decltype(df)> dunit;
    const std::size_t lanes = hn::Lanes(df);
    const auto mask = hn::Set(du, (1u << kBits) - 1u);
    const std::int64_t groups = w.groupsPerRow();

    for (std::int64_t r = rowBegin; r < rowEnd; ++r) {
        const auto* row = reinterpret_cast<const Unit*>(w.words + r * w.wordsPerRow());
        float* rowOut = out + (r - rowBegin) * w.in;
        for (std::int64_t g = 0; g < groups; ++g) {
            const std::int64_t index = r * groups + g;
            const auto scale = hn::Set(df, detail::scaleAt<kScale>(w.scales, index));
            const auto bias = hn::Set(df, detail::scaleAt<kScale>(w.biases, index));
            float* gOut = rowOut + g * kGroup;
            for (std::size_t b = 0; b < static_cast<std::size_t>(L::kUnits); b += lanes) {
                const auto v = hn::PromoteTo(du, hn::LoadU(dunit, row + g * L::kUnits + b));
                [&]<int... K>(std::integer_sequence<int, K...>) {
                    (
                        [&] {
                            auto q = hn::ShiftRight<K * kBits>(v);
                            if constexpr (K + 1 < L::kPerUnit)
                                q = hn::And(q, mask);
                            const auto qf = hn::ConvertTo(df, hn::BitCast(di, q));
                            hn::StoreU(hn::MulAdd(qf, scale, bias), df, gOut + K * L::kUnits + b);
                        }(),
                        ...);
                }(std::make_integer_sequence<int, L::kPerUnit>{});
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

// Codes per unit as the kernels read them: four per 16-bit unit at 4 bits, one byte at 8 bits.
int codesPerUnit(int bits)
{
    return bits == 4 ? 4 : 1;
}

} // namespace

bool supportsQuantization(int bits, int groupSize)
{
    return (bits == 4 || bits == 8) && (groupSize == 32 || groupSize == 64 || groupSize == 128);
}

void permute_input_f32(int bits, int groupSize, const float* x, std::int64_t in, float* out)
{
    const int perUnit = codesPerUnit(bits);
    const int units = groupSize / perUnit;
    for (std::int64_t g = 0; g < in; g += groupSize)
        for (int j = 0; j < units; ++j)
            for (int k = 0; k < perUnit; ++k)
                out[g + k * units + j] = x[g + j * perUnit + k];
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
    const int perUnit = codesPerUnit(w.bits);
    const int units = w.groupSize / perUnit;
    const std::int64_t wordsPerGroup = w.groupSize * w.bits / 32;
    float permuted[128];
    for (std::int64_t r = rowBegin; r < rowEnd; ++r) {
        float* rowOut = out + (r - rowBegin) * w.in;
        // Group by group through a small buffer, so the caller's rows come out in natural order.
        QuantizedWeight group = w;
        for (std::int64_t g = 0; g < w.groupsPerRow(); ++g) {
            group.words = w.words + r * w.wordsPerRow() + g * wordsPerGroup;
            group.scales = static_cast<const unsigned char*>(w.scales)
                           + static_cast<std::size_t>(r * w.groupsPerRow() + g) * byteSize(w.scaleType);
            group.biases = static_cast<const unsigned char*>(w.biases)
                           + static_cast<std::size_t>(r * w.groupsPerRow() + g) * byteSize(w.scaleType);
            group.rows = 1;
            group.in = w.groupSize;
            HWY_DYNAMIC_DISPATCH(DequantizeQ)(group, permuted, 0, 1);
            for (int j = 0; j < units; ++j)
                for (int k = 0; k < perUnit; ++k)
                    rowOut[g * w.groupSize + j * perUnit + k] = permuted[k * units + j];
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
