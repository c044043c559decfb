// Quantized matrix-vector products, input quantisation and row dequantisation in MLX's affine
// format, compiled once per SIMD target and chosen at run time.

// Also compiled for AVX-512 with VNNI, whose dot-product instruction the integer kernels use.
#define HWY_WANT_AVX3_DL

#include "ml/kernels/kernels.h"

#include <cstring>
#include <type_traits>

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "ml/kernels/quantized.cpp"
// clang-format off
#include <hwy/foreach_target.h> // IWYU pragma: keep
#include <hwy/cache_control.h>
#include <hwy/highway.h>

#include "ml/kernels/quantized_codes-inl.h"
#include "ml/kernels/row_blocks-inl.h"
// clang-format on

HWY_BEFORE_NAMESPACE();
namespace quillora::ml::kernels {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// `bytes`: the input split by SplitInputBytes, where kBytes.
template <int kBits, int kGroup, Dtype kScale, int kRows, bool kBytes>
HWY_INLINE void MatvecBlock(const QuantizedWeight& w, const QuantizedInput& x, const std::uint8_t* HWY_RESTRICT bytes,
                            float* HWY_RESTRICT y, std::int64_t r) {
    using L = Layout<kBits, kGroup>;
    const CodeTag<std::int16_t, kBits, kGroup> d16;
    const hn::RepartitionToWide<decltype(d16)> d32;
    const hn::Rebind<float, decltype(d32)> df;
    const std::int64_t groups = w.groupsPerRow();
    const std::int64_t rowBytes = w.wordsPerRow() * 4;

    const auto* base = reinterpret_cast<const std::uint8_t*>(w.words);
    const std::uint8_t* rows[kRows];
    hn::Vec<decltype(df)> acc[kRows][2];  // two sums per row: see the group loop
    float biasTerm[kRows];
#pragma GCC unroll 4
    for (int i = 0; i < kRows; ++i) {
        rows[i] = base + (r + i) * rowBytes;
        acc[i][0] = hn::Zero(df);
        acc[i][1] = hn::Zero(df);
        biasTerm[i] = 0.0f;
    }
    // Groups [g0, g0 + Lanes(ds)): their scales and bias terms in vectors, then each group's
    // exact integer dot product scaled once.
    const auto tile = [&](auto ds, std::int64_t g0) HWY_ATTR {
        const std::size_t lanes = hn::Lanes(d16);  // here, where it folds to a constant
        HWY_ALIGN float combined[kRows][hn::MaxLanes(ds)];
        // The hardware prefetchers lose several streams at each page; ask for the bytes a
        // read from memory takes to arrive (see PrefetchAhead).
#pragma GCC unroll 4
        for (int i = 0; i < kRows; ++i)
            for (std::size_t o = 0; o < hn::Lanes(ds) * L::kGroupBytes; o += kCacheLine)
                PrefetchOnce(rows[i] + PrefetchAhead<kRows>(rowBytes) + g0 * L::kGroupBytes + o);
        const auto inputScales = hn::LoadU(ds, x.scales + g0);
        const auto inputSums = hn::LoadU(ds, x.sums + g0);
#pragma GCC unroll 4
        for (int i = 0; i < kRows; ++i) {
            const std::int64_t index = (r + i) * groups + g0;
            hn::Store(hn::Mul(LoadScales<kScale>(ds, w.scales, index), inputScales), ds, combined[i]);
            AddBiasTerms(ds, hn::Mul(LoadScales<kScale>(ds, w.biases, index), inputSums), df, acc[i][0], biasTerm[i]);
        }
        if constexpr (kBytes) {
            ForByteSteps<kGroup>(
                hn::Lanes(ds), g0, groups, [&](std::int64_t g, std::size_t t, auto chain, auto step) HWY_ATTR {
                    constexpr int c = decltype(chain)::value;
#pragma GCC unroll 4
                    for (int i = 0; i < kRows; ++i)
                        acc[i][c] = AddByteStep<kGroup, decltype(step)::value>(
                            df, d32, rows[i] + g * L::kGroupBytes, bytes + g * 2 * kGroup, combined[i] + t, acc[i][c]);
                });
            return;
        }
        const auto group = [&](std::size_t t, auto chain) HWY_ATTR {
            constexpr int c = decltype(chain)::value;
            const std::int64_t g = g0 + static_cast<std::int64_t>(t);
            const std::int16_t* gx = x.codes + g * kGroup;
            hn::Vec<decltype(d32)> dot0[kRows];
            hn::Vec<decltype(d32)> dot1[kRows];
#pragma GCC unroll 4
            for (int i = 0; i < kRows; ++i) {
                dot0[i] = hn::Zero(d32);
                dot1[i] = hn::Zero(d32);
            }
#pragma GCC unroll 8
            for (std::size_t b = 0; b < static_cast<std::size_t>(L::kGroupBytes); b += lanes) {
                hn::Vec<decltype(d16)> xv[L::kPlanes];
#pragma GCC unroll 4
                for (int p = 0; p < L::kPlanes; ++p) xv[p] = hn::LoadU(d16, gx + p * L::kGroupBytes + b);
#pragma GCC unroll 4
                for (int i = 0; i < kRows; ++i) {
                    hn::Vec<decltype(d16)> q[L::kPlanes];
                    DecodeCodes<kBits>(d16, rows[i] + g * L::kGroupBytes + b, q);
#pragma GCC unroll 4
                    for (int p = 0; p < L::kPlanes; ++p) dot0[i] = DotPairs(d32, q[p], xv[p], dot0[i], dot1[i]);
                }
            }
#pragma GCC unroll 4
            for (int i = 0; i < kRows; ++i) {
                const auto dot = hn::ConvertTo(df, hn::RearrangeToOddPlusEven(dot0[i], dot1[i]));
                acc[i][c] = hn::MulAdd(hn::Set(df, combined[i][t]), dot, acc[i][c]);
            }
        };
        // Groups in turn into two sums, so each multiply-add waits on the one two groups back: with
        // one row at a time a single sum would hold the pass to that instruction's latency.
        for (std::size_t t = 0; t < hn::Lanes(ds); t += 2) {
            group(t, std::integral_constant<int, 0>());
            if (t + 1 < hn::Lanes(ds)) group(t + 1, std::integral_constant<int, 1>());
        }
    };
    ForGroupTiles(groups, tile);
#pragma GCC unroll 4
    for (int i = 0; i < kRows; ++i)
        y[r + i] = hn::GetLane(hn::SumOfLanes(df, hn::Add(acc[i][0], acc[i][1]))) + biasTerm[i];
}

// Whether rows go two at a time, sharing each load of the input: on AVX-512 with VNNI, for 4-bit
// rows of at most 2560 steps, whose end and tiles' scales are a large share of a row's work.
// Measured in one process with the forms taking turns: 19456×2560 and 6144×2560 products streamed
// 2–10 % faster on 8 threads and 30 % faster on 2 cores, and 256×2048 ones in the first cache ran a
// third faster; 2560×4096 ones were no faster, and 2560×9728 ones (on 8 threads) and every 8-bit
// shape tried (2048 and 6144 steps) were slower.
template <int kBits, bool kBytes>
constexpr bool TakesRowPairs(std::int64_t in) {
#if HWY_TARGET == HWY_AVX3_DL
    return kBits == 4 && kBytes && in <= 2560;
#else
    (void)in;
    return false;
#endif
}

template <int kBits, int kGroup, Dtype kScale>
struct Matvec {
    static void run(const QuantizedWeight& w, const QuantizedInput& x, float* HWY_RESTRICT y, std::int64_t rowBegin,
                    std::int64_t rowEnd) {
        WithInputBytes<kBits, kGroup, 1>(w.in, &x, [&](auto split, const std::uint8_t* const* bytes) {
            constexpr bool kBytes = decltype(split)::value;
            const std::uint8_t* input = kBytes ? bytes[0] : nullptr;
            const auto block = [&]<int kRows>(std::int64_t r) {
                MatvecBlock<kBits, kGroup, kScale, kRows, kBytes>(w, x, input, y, r);
            };
            if (TakesRowPairs<kBits, kBytes>(w.in))
                ForRowBlocks<2>(rowBegin, rowEnd, block);
            else
                ForRowBlocks(rowBegin, rowEnd, block);
        });
    }
};

// Rows in the kernels' read order (see permute_input_f32), so a product with an input permuted
// alike needs no shuffles.
template <int kBits, int kGroup, Dtype kScale>
struct DequantizePermuted {
    static void run(const QuantizedWeight& w, float* HWY_RESTRICT out, std::int64_t rowBegin, std::int64_t rowEnd) {
        using L = Layout<kBits, kGroup>;
        const CodeTag<std::int32_t, kBits, kGroup> d32;
        const hn::Rebind<float, decltype(d32)> df;
        const std::size_t lanes = hn::Lanes(d32);
        const std::int64_t groups = w.groupsPerRow();
        const std::int64_t rowBytes = w.wordsPerRow() * 4;
        const auto* base = reinterpret_cast<const std::uint8_t*>(w.words);

        for (std::int64_t r = rowBegin; r < rowEnd; ++r) {
            const std::uint8_t* row = base + r * rowBytes;
            float* rowOut = out + (r - rowBegin) * w.in;
            for (std::int64_t g = 0; g < groups; ++g) {
                const std::int64_t index = r * groups + g;
                const auto scale = hn::Set(df, detail::scaleAt<kScale>(w.scales, index));
                const auto bias = hn::Set(df, detail::scaleAt<kScale>(w.biases, index));
                float* gOut = rowOut + g * kGroup;
                for (std::size_t b = 0; b < static_cast<std::size_t>(L::kGroupBytes); b += lanes) {
                    hn::Vec<decltype(d32)> q[L::kPlanes];
                    DecodeCodes<kBits>(d32, row + g * L::kGroupBytes + b, q);
                    for (int p = 0; p < L::kPlanes; ++p)
                        hn::StoreU(hn::MulAdd(hn::ConvertTo(df, q[p]), scale, bias), df, gOut + p * L::kGroupBytes + b);
                }
            }
        }
    }
};

// Runs Kernel<bits, group, scale type>::run for the weight's format.
template <template <int, int, Dtype> class Kernel, int kBits, int kGroup, class... Args>
HWY_INLINE void WithScaleType(const QuantizedWeight& w, Args... args) {
    switch (w.scaleType) {
    case Dtype::f32: return Kernel<kBits, kGroup, Dtype::f32>::run(w, args...);
    case Dtype::f16: return Kernel<kBits, kGroup, Dtype::f16>::run(w, args...);
    case Dtype::bf16: return Kernel<kBits, kGroup, Dtype::bf16>::run(w, args...);
    default: return;
    }
}

template <template <int, int, Dtype> class Kernel, class... Args>
HWY_INLINE void WithFormat(const QuantizedWeight& w, Args... args) {
    switch (w.bits * 1000 + w.groupSize) {
    case 4032: return WithScaleType<Kernel, 4, 32>(w, args...);
    case 4064: return WithScaleType<Kernel, 4, 64>(w, args...);
    case 4128: return WithScaleType<Kernel, 4, 128>(w, args...);
    case 8032: return WithScaleType<Kernel, 8, 32>(w, args...);
    case 8064: return WithScaleType<Kernel, 8, 64>(w, args...);
    case 8128: return WithScaleType<Kernel, 8, 128>(w, args...);
    default: return;
    }
}

void MatvecQ(const QuantizedWeight& w, const QuantizedInput& x, float* y, std::int64_t r0, std::int64_t r1) {
    WithFormat<Matvec>(w, x, y, r0, r1);
}

void DequantizeQ(const QuantizedWeight& w, float* out, std::int64_t r0, std::int64_t r1) {
    WithFormat<DequantizePermuted>(w, out, r0, r1);
}

constexpr float kTinyInput = 1e-30f;

// One group of inputs: its largest magnitude sets the step; codes go out plane by plane.
template <int kPlanes>
HWY_INLINE void QuantizeGroup(const float* HWY_RESTRICT x, int groupSize, std::int16_t* HWY_RESTRICT codes,
                              float* HWY_RESTRICT scale, float* HWY_RESTRICT sum) {
    const hn::ScalableTag<float> df;
    const hn::RebindToSigned<decltype(df)> di;
    const hn::Rebind<std::int16_t, decltype(di)> d16;
    const auto lanes = static_cast<int>(hn::Lanes(df));
    auto largest = hn::Zero(df);
    for (int i = 0; i < groupSize; i += lanes) largest = hn::Max(largest, hn::Abs(hn::LoadU(df, x + i)));
    const float amax = hn::GetLane(hn::MaxOfLanes(df, largest));
    // A group of (near) zeros gets zero codes: its error stays below the threshold.
    const bool tiny = !(amax > kTinyInput);
    *scale = tiny ? 0.0f : amax / kInputSteps;
    const auto inverse = hn::Set(df, tiny ? 0.0f : kInputSteps / amax);
    // The bias term takes the sum of the quantised inputs: with it the codes' rounding errors
    // meet the dequantised weights (s·q + b) instead of the codes alone (s·q).
    auto steps = hn::Zero(di);
    const auto toCodes = [&](hn::Vec<decltype(df)> v) {
        const auto step = hn::NearestInt(hn::Mul(v, inverse));
        steps = hn::Add(steps, step);
        return hn::DemoteTo(d16, step);
    };
    if constexpr (kPlanes == 1) {
        for (int i = 0; i < groupSize; i += lanes) hn::StoreU(toCodes(hn::LoadU(df, x + i)), d16, codes + i);
    } else {
        // Even inputs to plane 0, odd ones to plane 1.
        const int planeSize = groupSize / 2;
        for (int i = 0; i < groupSize; i += 2 * lanes) {
            hn::Vec<decltype(df)> even, odd;
            hn::LoadInterleaved2(df, x + i, even, odd);
            hn::StoreU(toCodes(even), d16, codes + i / 2);
            hn::StoreU(toCodes(odd), d16, codes + planeSize + i / 2);
        }
    }
    *sum = *scale * static_cast<float>(hn::GetLane(hn::SumOfLanes(di, steps)));
}

void QuantizeInput(int bits, int groupSize, const float* x, std::int64_t in, std::int16_t* codes, float* scales,
                   float* sums) {
    for (std::int64_t g = 0; g < in / groupSize; ++g) {
        const std::int64_t at = g * groupSize;
        if (bits == 8)
            QuantizeGroup<1>(x + at, groupSize, codes + at, scales + g, sums + g);
        else
            QuantizeGroup<2>(x + at, groupSize, codes + at, scales + g, sums + g);
    }
}

}  // namespace HWY_NAMESPACE
}  // namespace quillora::ml::kernels
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
#include "ml/kernels/unsupported.h"

namespace quillora::ml::kernels {

HWY_EXPORT(MatvecQ);
HWY_EXPORT(DequantizeQ);
HWY_EXPORT(QuantizeInput);

namespace {

// The read order of permute_input_f32 within one group, as (plane, byte) of element e.
struct ReadOrder {
    int planes;
    int groupBytes;
    ReadOrder(int bits, int groupSize) : planes(8 / bits), groupBytes(groupSize / planes) {}
    [[nodiscard]] int position(int e) const { return (e % planes) * groupBytes + e / planes; }
};

}  // namespace

bool supportsQuantization(int bits, int groupSize) {
    return (bits == 4 || bits == 8) && (groupSize == 32 || groupSize == 64 || groupSize == 128);
}

void permute_input_f32(int bits, int groupSize, const float* x, std::int64_t in, float* out) {
    if (!permutes_input(bits)) {
        std::memcpy(out, x, static_cast<std::size_t>(in) * sizeof(float));
        return;
    }
    // Two planes: the even inputs of each group, then the odd ones.
    const std::int64_t half = groupSize / 2;
    for (std::int64_t g = 0; g < in; g += groupSize)
        for (std::int64_t j = 0; j < half; ++j) {
            out[g + j] = x[g + 2 * j];
            out[g + half + j] = x[g + 2 * j + 1];
        }
}

void quantize_input(int bits, int groupSize, const float* x, std::int64_t in, std::int16_t* codes, float* scales,
                    float* sums) {
    require_input_quantization(bits, groupSize, in);
    HWY_DYNAMIC_DISPATCH(QuantizeInput)(bits, groupSize, x, in, codes, scales, sums);
}

void matvec_q_f32(const QuantizedWeight& w, const QuantizedInput& x, float* y, std::int64_t rowBegin,
                  std::int64_t rowEnd) {
    require_kernel(w);
    HWY_DYNAMIC_DISPATCH(MatvecQ)(w, x, y, rowBegin, rowEnd);
}

void dequantize_rows_f32(const QuantizedWeight& w, float* out, std::int64_t rowBegin, std::int64_t rowEnd) {
    require_kernel(w);
    const ReadOrder order(w.bits, w.groupSize);
    const std::int64_t wordsPerGroup = w.groupSize * w.bits / 32;
    float permuted[128];
    for (std::int64_t r = rowBegin; r < rowEnd; ++r) {
        float* rowOut = out + (r - rowBegin) * w.in;
        // Group by group through a small buffer, so the caller's rows come out in natural order.
        QuantizedWeight group = w;
        for (std::int64_t g = 0; g < w.groupsPerRow(); ++g) {
            group.words = w.words + r * w.wordsPerRow() + g * wordsPerGroup;
            group.scales = static_cast<const unsigned char*>(w.scales) +
                           static_cast<std::size_t>(r * w.groupsPerRow() + g) * byteSize(w.scaleType);
            group.biases = static_cast<const unsigned char*>(w.biases) +
                           static_cast<std::size_t>(r * w.groupsPerRow() + g) * byteSize(w.scaleType);
            group.rows = 1;
            group.in = w.groupSize;
            HWY_DYNAMIC_DISPATCH(DequantizeQ)(group, permuted, 0, 1);
            for (int e = 0; e < w.groupSize; ++e) rowOut[g * w.groupSize + e] = permuted[order.position(e)];
        }
    }
}

void dequantize_rows_permuted_f32(const QuantizedWeight& w, float* out, std::int64_t rowBegin, std::int64_t rowEnd) {
    require_kernel(w);
    HWY_DYNAMIC_DISPATCH(DequantizeQ)(w, out, rowBegin, rowEnd);
}

}  // namespace quillora::ml::kernels
#endif
