// Matrix-vector products of a few input rows sharing each weight load, compiled once per SIMD
// target and chosen at run time. The reads and sums of one row mirror those of quantized.cpp step
// for step: same vector tags, same tiles of groups, same reductions. The integer dot product of a
// group is exact, so only its float steps need that order. Plain weights run the very block of
// float_linear.cpp, with more inputs.

// Also compiled for AVX-512 with VNNI, whose dot-product instruction the integer kernels use.
#define HWY_WANT_AVX3_DL

#include "ml/kernels/batched.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "ml/kernels/batched.cpp"
// clang-format off
#include <hwy/foreach_target.h> // IWYU pragma: keep
#include <hwy/cache_control.h>
#include <hwy/highway.h>

#include "ml/kernels/float_block-inl.h"
#include "ml/kernels/quantized_codes-inl.h"
#include "ml/kernels/row_blocks-inl.h"
// clang-format on

HWY_BEFORE_NAMESPACE();
namespace quillora::ml::kernels {
namespace HWY_NAMESPACE {
namespace batched {
namespace hn = hwy::HWY_NAMESPACE;

// Weight rows one at a time, as the one-row kernels take them, so that each thread reads its
// rows as one stream; two at a time on AVX-512 with VNNI, whose 32 registers hold the sums of two
// rows by four inputs, and each input load then serves both rows: loads bound the block there.
#if HWY_TARGET == HWY_AVX3_DL
inline constexpr int kBlockRows = 2;
#else
inline constexpr int kBlockRows = 1;
#endif
// Input rows in fours: the sums of a larger block no longer fit the registers.
inline constexpr int kBlockInputs = 4;
// Every block of inputs takes a tile of weight rows in turn while the tile is in the core's own
// cache: a pool chunk of a wide layer (the output table's above all) holds megabytes of rows,
// which blocks taken over the whole chunk would each read again from memory. A block keeps its
// inputs in the first-level cache and streams the tile from the second; smaller tiles, which
// would keep the weights there instead, make every block's inputs come from the second-level
// cache, and the inputs are read more than the weights.
inline constexpr std::int64_t kTileBytes = 256 * 1024;
// Steps of the inputs a block takes over a tile at once: a slice of the reduction whose inputs,
// 16 KB for four, stay in the first-level cache while the tile's rows stream past. The 4B model's
// down projection (9728 steps, 78 KB of split inputs for four) otherwise read them from the second.
inline constexpr std::int64_t kSliceSteps = 2048;

// Groups [begin, end) of a block's rows: its sums start at zero where begin is 0, else come from
// `state`, and go to y where end is the row's end, else back to `state`. Slices start at whole
// tiles of groups, so each sum takes the very same steps in the same order as in one pass.
struct Slice {
    std::int64_t begin;
    std::int64_t end;
    float* state;
};

// Floats of one row's carried sums: two vectors and a bias term for each input of a block.
inline constexpr std::size_t kSumLanes = HWY_MAX_BYTES / sizeof(float);
inline constexpr std::int64_t kRowState = kBlockInputs * (2 * kSumLanes + 1);

// Weight rows [r, r + kRows) against kInputs input rows: each group's codes are unpacked once for
// all inputs, and each input's codes are loaded once for all rows.
// `bytes[j]`: input j split by SplitInputBytes, where kBytes. `prefetch`: whether the block asks
// for its rows ahead, as the first block of inputs over a tile does (see tiles).
template <int kBits, int kGroup, Dtype kScale, int kRows, int kInputs, bool kBytes>
HWY_INLINE void QuantizedBlock(const QuantizedWeight& w, const QuantizedInput* HWY_RESTRICT x,
                               const std::uint8_t* const* bytes, float* HWY_RESTRICT y, std::int64_t ldy,
                               std::int64_t r, const Slice& slice, bool prefetch) {
    using L = Layout<kBits, kGroup>;
    const CodeTag<std::int16_t, kBits, kGroup> d16;
    const hn::RepartitionToWide<decltype(d16)> d32;
    const hn::Rebind<float, decltype(d32)> df;
    const std::int64_t groups = w.groupsPerRow();
    const std::int64_t rowBytes = w.wordsPerRow() * 4;
    const auto* base = reinterpret_cast<const std::uint8_t*>(w.words);

    const std::uint8_t* rows[kRows];
    hn::Vec<decltype(df)> acc[kRows][kInputs][2];  // two sums, as in quantized.cpp
    float biasTerm[kRows][kInputs];
#pragma GCC unroll 4
    for (int i = 0; i < kRows; ++i) {
        rows[i] = base + (r + i) * rowBytes;
        const float* state = slice.state + i * kRowState;
#pragma GCC unroll 4
        for (int j = 0; j < kInputs; ++j) {
            if (slice.begin == 0) {
                acc[i][j][0] = hn::Zero(df);
                acc[i][j][1] = hn::Zero(df);
                biasTerm[i][j] = 0.0f;
            } else {
                acc[i][j][0] = hn::LoadU(df, state + 2 * j * kSumLanes);
                acc[i][j][1] = hn::LoadU(df, state + (2 * j + 1) * kSumLanes);
                biasTerm[i][j] = state[2 * kInputs * kSumLanes + j];
            }
        }
    }
    const auto tile = [&](auto ds, std::int64_t g0) HWY_ATTR {
        const std::size_t lanes = hn::Lanes(d16);  // here, where it folds to a constant
        HWY_ALIGN float combined[kRows][kInputs][hn::MaxLanes(ds)];
#pragma GCC unroll 4
        for (int i = 0; i < kRows; ++i) {
            if (prefetch)
                for (std::size_t o = 0; o < hn::Lanes(ds) * L::kGroupBytes; o += kCacheLine)
                    hwy::Prefetch(rows[i] + PrefetchAhead<kRows>(rowBytes) + g0 * L::kGroupBytes + o);
            const std::int64_t index = (r + i) * groups + g0;
            const auto scales = LoadScales<kScale>(ds, w.scales, index);
            const auto biases = LoadScales<kScale>(ds, w.biases, index);
#pragma GCC unroll 4
            for (int j = 0; j < kInputs; ++j) {
                hn::Store(hn::Mul(scales, hn::LoadU(ds, x[j].scales + g0)), ds, combined[i][j]);
                AddBiasTerms(ds, hn::Mul(biases, hn::LoadU(ds, x[j].sums + g0)), df, acc[i][j][0], biasTerm[i][j]);
            }
        }
        if constexpr (kBytes) {
            ForByteSteps<kGroup>(hn::Lanes(ds), g0, groups,
                                 [&](std::int64_t g, std::size_t t, auto chain, auto step) HWY_ATTR {
                                     constexpr int c = decltype(chain)::value;
#pragma GCC unroll 4
                                     for (int i = 0; i < kRows; ++i)
#pragma GCC unroll 4
                                         for (int j = 0; j < kInputs; ++j)
                                             acc[i][j][c] = AddByteStep<kGroup, decltype(step)::value>(
                                                 df, d32, rows[i] + g * L::kGroupBytes, bytes[j] + g * 2 * kGroup,
                                                 combined[i][j] + t, acc[i][j][c]);
                                 });
            return;
        }
        const auto group = [&](std::size_t t, auto chain) HWY_ATTR {
            constexpr int c = decltype(chain)::value;
            const std::int64_t g = g0 + static_cast<std::int64_t>(t);
            hn::Vec<decltype(d32)> dot0[kRows][kInputs];
            hn::Vec<decltype(d32)> dot1[kRows][kInputs];
#pragma GCC unroll 4
            for (int i = 0; i < kRows; ++i)
#pragma GCC unroll 4
                for (int j = 0; j < kInputs; ++j) {
                    dot0[i][j] = hn::Zero(d32);
                    dot1[i][j] = hn::Zero(d32);
                }
#pragma GCC unroll 8
            for (std::size_t b = 0; b < static_cast<std::size_t>(L::kGroupBytes); b += lanes) {
                hn::Vec<decltype(d16)> q[kRows][L::kPlanes];
#pragma GCC unroll 4
                for (int i = 0; i < kRows; ++i) DecodeCodes<kBits>(d16, rows[i] + g * L::kGroupBytes + b, q[i]);
#pragma GCC unroll 4
                for (int j = 0; j < kInputs; ++j) {
                    const std::int16_t* gx = x[j].codes + g * kGroup + b;
#pragma GCC unroll 4
                    for (int p = 0; p < L::kPlanes; ++p) {
                        const auto xv = hn::LoadU(d16, gx + p * L::kGroupBytes);
#pragma GCC unroll 4
                        for (int i = 0; i < kRows; ++i) dot0[i][j] = DotPairs(d32, q[i][p], xv, dot0[i][j], dot1[i][j]);
                    }
                }
            }
#pragma GCC unroll 4
            for (int i = 0; i < kRows; ++i)
#pragma GCC unroll 4
                for (int j = 0; j < kInputs; ++j) {
                    const auto dot = hn::ConvertTo(df, hn::RearrangeToOddPlusEven(dot0[i][j], dot1[i][j]));
                    acc[i][j][c] = hn::MulAdd(hn::Set(df, combined[i][j][t]), dot, acc[i][j][c]);
                }
        };
        for (std::size_t t = 0; t < hn::Lanes(ds); t += 2) {
            group(t, std::integral_constant<int, 0>());
            if (t + 1 < hn::Lanes(ds)) group(t + 1, std::integral_constant<int, 1>());
        }
    };
    ForGroupTiles(groups, tile, slice.begin, slice.end);
#pragma GCC unroll 4
    for (int i = 0; i < kRows; ++i) {
        float* state = slice.state + i * kRowState;
#pragma GCC unroll 4
        for (int j = 0; j < kInputs; ++j) {
            if (slice.end == groups) {
                y[j * ldy + r + i] =
                    hn::GetLane(hn::SumOfLanes(df, hn::Add(acc[i][j][0], acc[i][j][1]))) + biasTerm[i][j];
            } else {
                hn::StoreU(acc[i][j][0], df, state + 2 * j * kSumLanes);
                hn::StoreU(acc[i][j][1], df, state + (2 * j + 1) * kSumLanes);
                state[2 * kInputs * kSumLanes + j] = biasTerm[i][j];
            }
        }
    }
}

// Inputs split into bytes at once, for all tiles of a call.
inline constexpr std::int64_t kSplitInputs = 16;

template <int kBits, int kGroup, Dtype kScale>
struct QuantizedRows {
    template <int kInputs, bool kBytes>
    static void rows(const QuantizedWeight& w, const QuantizedInput* x, const std::uint8_t* const* bytes, float* y,
                     std::int64_t ldy, std::int64_t rowBegin, std::int64_t rowEnd, const Slice& slice, bool prefetch) {
        ForRowBlocks<kBlockRows>(rowBegin, rowEnd, [&]<int kRows>(std::int64_t r) {
            const Slice rowSlice{slice.begin, slice.end, slice.state + (r - rowBegin) * kRowState};
            QuantizedBlock<kBits, kGroup, kScale, kRows, kInputs, kBytes>(w, x, bytes, y, ldy, r, rowSlice, prefetch);
        });
    }

    // Groups of a slice: whole tiles of groups, about kSliceSteps, unless the row is not much wider.
    static std::int64_t sliceGroups(std::int64_t groups) {
        if (groups * kGroup <= kSliceSteps * 3 / 2) return groups;
        const std::int64_t whole = WholeTileGroups();
        return std::max(whole, kSliceSteps / kGroup / whole * whole);
    }

    // Inputs [0, count) of at most kSplitInputs over rows [rowBegin, rowEnd), tile by tile, and in
    // each tile block by block and slice by slice. Only the first block of inputs prefetches the
    // tile's rows, which it reads from memory; the others find them in the second-level cache.
    // Measured in one process with the forms taking turns, on one core, in three rounds over
    // 256×2048 and 32768×2048 products: 16 inputs ran 3–9 % faster with 8-bit weights, 8 inputs
    // from 3 % slower to 7 % faster; with 4-bit weights both stayed within 4 % either way.
    template <bool kBytes>
    static void tiles(const QuantizedWeight& w, const QuantizedInput* x, const std::uint8_t* const* bytes,
                      std::int64_t count, float* y, std::int64_t ldy, std::int64_t rowBegin, std::int64_t rowEnd) {
        const std::int64_t tileRows = std::max<std::int64_t>(1, kTileBytes / (w.wordsPerRow() * 4));
        const std::int64_t groups = w.groupsPerRow();
        const std::int64_t slice = sliceGroups(groups);
        // The sums a tile's rows carry from slice to slice, kept per thread.
        thread_local std::vector<float> state;
        if (slice < groups) state.resize(static_cast<std::size_t>(tileRows * kRowState));
        for (std::int64_t r = rowBegin; r < rowEnd; r += tileRows) {
            const std::int64_t end = std::min(rowEnd, r + tileRows);
            for (std::int64_t j = 0; j < count; j += kBlockInputs) {
                const QuantizedInput* xj = x + j;
                const std::uint8_t* const* bj = kBytes ? bytes + j : bytes;
                float* yj = y + j * ldy;
                const bool first = j == 0;
                for (std::int64_t g = 0; g < groups; g += slice) {
                    const Slice part{g, std::min(groups, g + slice), state.data()};
                    switch (std::min<std::int64_t>(count - j, kBlockInputs)) {
                    case 1: rows<1, kBytes>(w, xj, bj, yj, ldy, r, end, part, first); break;
                    case 2: rows<2, kBytes>(w, xj, bj, yj, ldy, r, end, part, first); break;
                    case 3: rows<3, kBytes>(w, xj, bj, yj, ldy, r, end, part, first); break;
                    default: rows<4, kBytes>(w, xj, bj, yj, ldy, r, end, part, first); break;
                    }
                }
            }
        }
    }

    static void run(const QuantizedWeight& w, const QuantizedInput* x, std::int64_t count, float* y, std::int64_t ldy,
                    std::int64_t rowBegin, std::int64_t rowEnd) {
        for (std::int64_t j = 0; j < count; j += kSplitInputs) {
            const std::int64_t n = std::min(count - j, kSplitInputs);
            if constexpr (MultipliesBytes<kBits, kGroup>()) {
                if (TakesInputBytes<kBits, kGroup>(w.in)) {
                    // The inputs split as the one-row kernel splits its input; kept per thread,
                    // as 16 wide inputs would crowd a worker's stack.
                    const std::int64_t stride = (2 * w.in + kCacheLine - 1) / kCacheLine * kCacheLine;
                    thread_local std::vector<std::uint8_t> storage;
                    storage.resize(static_cast<std::size_t>(kSplitInputs * stride + kCacheLine));
                    auto* first = reinterpret_cast<std::uint8_t*>(
                        (reinterpret_cast<std::uintptr_t>(storage.data()) + kCacheLine - 1) / kCacheLine * kCacheLine);
                    const std::uint8_t* bytes[kSplitInputs];
                    for (std::int64_t i = 0; i < n; ++i) {
                        SplitInputBytes<kGroup>(x[j + i].codes, w.in, first + i * stride);
                        bytes[i] = first + i * stride;
                    }
                    tiles<true>(w, x + j, bytes, n, y + j * ldy, ldy, rowBegin, rowEnd);
                    continue;
                }
            }
            tiles<false>(w, x + j, nullptr, n, y + j * ldy, ldy, rowBegin, rowEnd);
        }
    }
};

template <int kBits, int kGroup>
HWY_INLINE void WithScaleType(const QuantizedWeight& w, const QuantizedInput* x, std::int64_t count, float* y,
                              std::int64_t ldy, std::int64_t r0, std::int64_t r1) {
    switch (w.scaleType) {
    case Dtype::f32: return QuantizedRows<kBits, kGroup, Dtype::f32>::run(w, x, count, y, ldy, r0, r1);
    case Dtype::f16: return QuantizedRows<kBits, kGroup, Dtype::f16>::run(w, x, count, y, ldy, r0, r1);
    case Dtype::bf16: return QuantizedRows<kBits, kGroup, Dtype::bf16>::run(w, x, count, y, ldy, r0, r1);
    default: return;
    }
}

template <Dtype kType>
struct FloatRows {
    template <int kInputs>
    static void rows(const FloatWeight& w, const float* x, std::int64_t ldx, float* y, std::int64_t ldy,
                     std::int64_t rowBegin, std::int64_t rowEnd) {
        ForRowBlocks(rowBegin, rowEnd,
                     [&]<int kRows>(std::int64_t r) { FloatBlock<kType, kRows, kInputs>(w, x, ldx, y, ldy, r); });
    }

    static void run(const FloatWeight& w, const float* x, std::int64_t ldx, std::int64_t count, float* y,
                    std::int64_t ldy, std::int64_t rowBegin, std::int64_t rowEnd) {
        for (std::int64_t j = 0; j < count; j += kBlockInputs) {
            const float* xj = x + j * ldx;
            float* yj = y + j * ldy;
            switch (std::min<std::int64_t>(count - j, kBlockInputs)) {
            case 1: rows<1>(w, xj, ldx, yj, ldy, rowBegin, rowEnd); break;
            case 2: rows<2>(w, xj, ldx, yj, ldy, rowBegin, rowEnd); break;
            case 3: rows<3>(w, xj, ldx, yj, ldy, rowBegin, rowEnd); break;
            default: rows<4>(w, xj, ldx, yj, ldy, rowBegin, rowEnd); break;
            }
        }
    }
};

}  // namespace batched

void MatvecQRows(const QuantizedWeight& w, const QuantizedInput* x, std::int64_t count, float* y, std::int64_t ldy,
                 std::int64_t r0, std::int64_t r1) {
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
                     std::int64_t ldy, std::int64_t r0, std::int64_t r1) {
    switch (w.type) {
    case Dtype::f32: return batched::FloatRows<Dtype::f32>::run(w, x, ldx, count, y, ldy, r0, r1);
    case Dtype::f16: return batched::FloatRows<Dtype::f16>::run(w, x, ldx, count, y, ldy, r0, r1);
    case Dtype::bf16: return batched::FloatRows<Dtype::bf16>::run(w, x, ldx, count, y, ldy, r0, r1);
    default: return;
    }
}

}  // namespace HWY_NAMESPACE
}  // namespace quillora::ml::kernels
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
#include "ml/kernels/unsupported.h"

namespace quillora::ml::kernels {

HWY_EXPORT(MatvecQRows);
HWY_EXPORT(MatvecFloatRows);

void matvec_q_rows_f32(const QuantizedWeight& w, const QuantizedInput* x, std::int64_t count, float* y,
                       std::int64_t ldy, std::int64_t rowBegin, std::int64_t rowEnd) {
    require_kernel(w);
    HWY_DYNAMIC_DISPATCH(MatvecQRows)(w, x, count, y, ldy, rowBegin, rowEnd);
}

void matvec_float_rows_f32(const FloatWeight& w, const float* x, std::int64_t ldx, std::int64_t count, float* y,
                           std::int64_t ldy, std::int64_t rowBegin, std::int64_t rowEnd) {
    require_kernel(w);
    HWY_DYNAMIC_DISPATCH(MatvecFloatRows)(w, x, ldx, count, y, ldy, rowBegin, rowEnd);
}

}  // namespace quillora::ml::kernels
#endif
