// Attention of query rows over one KV head, compiled once per SIMD target and chosen at run time.

#include "ml/kernels/attention.h"

#include <algorithm>
#include <cmath>
#include <vector>

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "ml/kernels/attention.cpp"
// clang-format off
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/cache_control.h>
#include <hwy/highway.h>
#include <hwy/contrib/math/math-inl.h>
// clang-format on

HWY_BEFORE_NAMESPACE();
namespace quillora::ml::kernels {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// Turns scores[0, visible) into softmax weights and zeroes [visible, width).
void SoftmaxRow(float* HWY_RESTRICT scores, std::int64_t visible, std::int64_t width) {
    const hn::ScalableTag<float> df;
    const auto lanes = static_cast<std::int64_t>(hn::Lanes(df));
    const std::int64_t whole = visible - visible % lanes;
    float highest = -INFINITY;
    if (whole > 0) {
        auto top = hn::Set(df, -INFINITY);
        for (std::int64_t p = 0; p < whole; p += lanes) top = hn::Max(top, hn::LoadU(df, scores + p));
        highest = hn::GetLane(hn::MaxOfLanes(df, top));
    }
    for (std::int64_t p = whole; p < visible; ++p) highest = std::max(highest, scores[p]);
    const auto shift = hn::Set(df, highest);
    auto sums = hn::Zero(df);
    for (std::int64_t p = 0; p < whole; p += lanes) {
        const auto e = hn::Exp(df, hn::Sub(hn::LoadU(df, scores + p), shift));
        hn::StoreU(e, df, scores + p);
        sums = hn::Add(sums, e);
    }
    float total = hn::GetLane(hn::SumOfLanes(df, sums));
    for (std::int64_t p = whole; p < visible; ++p) {
        scores[p] = std::exp(scores[p] - highest);
        total += scores[p];
    }
    const auto inverse = hn::Set(df, 1.0f / total);
    for (std::int64_t p = 0; p < whole; p += lanes)
        hn::StoreU(hn::Mul(hn::LoadU(df, scores + p), inverse), df, scores + p);
    for (std::int64_t p = whole; p < visible; ++p) scores[p] /= total;
    std::fill(scores + visible, scores + width, 0.0f);
}

constexpr std::int64_t kLineFloats = 16;  // one cache line
constexpr std::int64_t kAhead = 8;        // positions a prefetch reaches ahead

// The moderate-locality hint (prefetcht1 on x86) for the keys and values kAhead positions on: with
// the caches on huge pages, one position's attention over a whole model's caches of 1000 ran 3-7 %
// faster on 8 cores of a Zen 2 machine than with the first-level hint, 10 % on 4 and 16-18 % on 2,
// and 1-4 % faster again at kAhead than a whole step ahead (4, 6 and 12 positions were slower).
HWY_INLINE void PrefetchModerate(const void* line) { __builtin_prefetch(line, 0, 2); }

// Rows j0 .. j0 + kRows - 1 of a KV head's task: every key and value read serves all of them.
// `scores` holds kRows rows of `width` floats.
template <int kRows>
void AttendRows(const KvHeadTask& task, std::int64_t j0, float* HWY_RESTRICT scores, std::int64_t width) {
    const hn::ScalableTag<float> df;
    const auto lanes = static_cast<std::int64_t>(hn::Lanes(df));
    const std::int64_t d = task.d;
    const std::int64_t whole = d - d % lanes;
    const std::int64_t reach = task.visible(j0 + kRows - 1);  // what the last row sees
    const float* q[kRows];
    float* out[kRows];
#pragma GCC unroll 8
    for (int r = 0; r < kRows; ++r) {
        q[r] = task.queries + task.queryOffset(j0 + r);
        out[r] = task.out + task.offset(j0 + r);
    }

    for (std::int64_t p = 0; p < reach; ++p) {
        const float* key = task.keys + p * d;
        // Rows a few positions on: the prefetchers alone leave the cores waiting on the cache
        // of every layer, which no cache holds while decoding.
        for (std::int64_t i = 0; i < d; i += kLineFloats) hwy::Prefetch(key + kAhead * d + i);
        hn::Vec<decltype(df)> acc[kRows];
#pragma GCC unroll 8
        for (int r = 0; r < kRows; ++r) acc[r] = hn::Zero(df);
        for (std::int64_t i = 0; i < whole; i += lanes) {
            const auto k = hn::LoadU(df, key + i);
#pragma GCC unroll 8
            for (int r = 0; r < kRows; ++r) acc[r] = hn::MulAdd(hn::LoadU(df, q[r] + i), k, acc[r]);
        }
#pragma GCC unroll 8
        for (int r = 0; r < kRows; ++r) {
            float dot = hn::GetLane(hn::SumOfLanes(df, acc[r]));
            for (std::int64_t i = whole; i < d; ++i) dot += q[r][i] * key[i];
            scores[r * width + p] = dot * task.scale;
        }
    }
#pragma GCC unroll 8
    for (int r = 0; r < kRows; ++r) SoftmaxRow(scores + r * width, task.visible(j0 + r), reach);

    // Several vectors of each value row per pass over the positions: one vector per pass would
    // read the values column by column, a cache line per row per pass, which stalls on memory
    // once the cache no longer holds them (every layer's values during decoding).
    constexpr std::int64_t kVectors = 4;
    std::int64_t i = 0;
    for (; i + kVectors * lanes <= whole; i += kVectors * lanes) {
        hn::Vec<decltype(df)> acc[kRows][kVectors];
#pragma GCC unroll 8
        for (int r = 0; r < kRows; ++r)
#pragma GCC unroll 8
            for (std::int64_t c = 0; c < kVectors; ++c) acc[r][c] = hn::Zero(df);
        for (std::int64_t p = 0; p < reach; ++p) {
            const float* row = task.values + p * d + i;
#pragma GCC unroll 8
            for (std::int64_t c = 0; c < kVectors * lanes; c += kLineFloats) hwy::Prefetch(row + kAhead * d + c);
            hn::Vec<decltype(df)> v[kVectors];
#pragma GCC unroll 8
            for (std::int64_t c = 0; c < kVectors; ++c) v[c] = hn::LoadU(df, row + c * lanes);
#pragma GCC unroll 8
            for (int r = 0; r < kRows; ++r) {
                const auto weight = hn::Set(df, scores[r * width + p]);
#pragma GCC unroll 8
                for (std::int64_t c = 0; c < kVectors; ++c) acc[r][c] = hn::MulAdd(weight, v[c], acc[r][c]);
            }
        }
#pragma GCC unroll 8
        for (int r = 0; r < kRows; ++r)
#pragma GCC unroll 8
            for (std::int64_t c = 0; c < kVectors; ++c) hn::StoreU(acc[r][c], df, out[r] + i + c * lanes);
    }
    for (; i < whole; i += lanes) {
        hn::Vec<decltype(df)> acc[kRows];
#pragma GCC unroll 8
        for (int r = 0; r < kRows; ++r) acc[r] = hn::Zero(df);
        for (std::int64_t p = 0; p < reach; ++p) {
            const auto v = hn::LoadU(df, task.values + p * d + i);
#pragma GCC unroll 8
            for (int r = 0; r < kRows; ++r) acc[r] = hn::MulAdd(hn::Set(df, scores[r * width + p]), v, acc[r]);
        }
#pragma GCC unroll 8
        for (int r = 0; r < kRows; ++r) hn::StoreU(acc[r], df, out[r] + i);
    }
    for (std::int64_t i = whole; i < d; ++i)
#pragma GCC unroll 8
        for (int r = 0; r < kRows; ++r) {
            float sum = 0.0f;
            for (std::int64_t p = 0; p < reach; ++p) sum += scores[r * width + p] * task.values[p * d + i];
            out[r][i] = sum;
        }
}

// Rows [begin, end) of a KV head's task, four at a time where it can.
void AttendKvHead(const KvHeadTask& task, std::int64_t begin, std::int64_t end) {
    const std::int64_t width = task.first + task.n;
    std::vector<float> scores(static_cast<std::size_t>(4 * width));
    std::int64_t j = begin;
    for (; j + 4 <= end; j += 4) AttendRows<4>(task, j, scores.data(), width);
    for (; j + 2 <= end; j += 2) AttendRows<2>(task, j, scores.data(), width);
    for (; j < end; ++j) AttendRows<1>(task, j, scores.data(), width);
}

// Rows j0 .. j0 + kRows - 1 over the positions [begin, end) of their KV head: each row's softmax
// over these positions alone, unnormalised, as {highest score, sum of weights, weighted sum of
// values [d]} at partials + r * rowStride. A row that sees none of them leaves its slot
// undefined. The positions go in steps of kStepPositions, each step's keys and then its values
// (online softmax: a higher score rescales what came before), so that both stream from memory
// together and the values are read once, from the caches the prefetches filled.
// What a row gets depends on no other row of its call, so that a row of a many-row pass has
// exactly the bits of the same row in a one-row step.
template <int kRows>
void AttendBlockRows(const KvHeadTask& task, std::int64_t j0, std::int64_t begin, std::int64_t end,
                     float* HWY_RESTRICT partials, std::int64_t rowStride) {
    const hn::ScalableTag<float> df;
    using V = hn::Vec<decltype(df)>;
    const auto lanes = static_cast<std::int64_t>(hn::Lanes(df));
    const std::int64_t d = task.d;
    const std::int64_t whole = d - d % lanes;
    std::int64_t seen[kRows];
    std::int64_t reach = 0;
#pragma GCC unroll 8
    for (int r = 0; r < kRows; ++r) {
        seen[r] = std::clamp<std::int64_t>(task.visible(j0 + r) - begin, 0, end - begin);
        reach = std::max(reach, seen[r]);
    }
    if (reach == 0) return;
    const float* q[kRows];
    float* acc[kRows];
    float highest[kRows];
    float total[kRows];
#pragma GCC unroll 8
    for (int r = 0; r < kRows; ++r) {
        q[r] = task.queries + task.queryOffset(j0 + r);
        acc[r] = partials + r * rowStride + 2;
        std::fill(acc[r], acc[r] + d, 0.0f);
        highest[r] = -INFINITY;
        total[r] = 0.0f;
    }
    const float* keys = task.keys + begin * d;
    const float* values = task.values + begin * d;

    HWY_ALIGN float weights[kRows][kStepPositions];
    for (std::int64_t s = 0; s < reach; s += kStepPositions) {
        const std::int64_t steps = std::min(kStepPositions, reach - s);
        for (std::int64_t p = 0; p < steps; ++p) {
            const float* key = keys + (s + p) * d;
            for (std::int64_t i = 0; i < d; i += kLineFloats) {
                PrefetchModerate(key + kAhead * d + i);
                PrefetchModerate(values + (s + p + kAhead) * d + i);
            }
            V dots[kRows];
#pragma GCC unroll 8
            for (int r = 0; r < kRows; ++r) dots[r] = hn::Zero(df);
            for (std::int64_t i = 0; i < whole; i += lanes) {
                const auto k = hn::LoadU(df, key + i);
#pragma GCC unroll 8
                for (int r = 0; r < kRows; ++r) dots[r] = hn::MulAdd(hn::LoadU(df, q[r] + i), k, dots[r]);
            }
#pragma GCC unroll 8
            for (int r = 0; r < kRows; ++r) {
                float dot = hn::GetLane(hn::SumOfLanes(df, dots[r]));
                for (std::int64_t i = whole; i < d; ++i) dot += q[r][i] * key[i];
                weights[r][p] = dot * task.scale;
            }
        }

        // exp(score - highest) over what each row sees of the step, zero beyond it.
        for (int r = 0; r < kRows; ++r) {
            float* row = weights[r];
            const std::int64_t count = std::clamp<std::int64_t>(seen[r] - s, 0, steps);
            float top = highest[r];
            for (std::int64_t p = 0; p < count; ++p) top = std::max(top, row[p]);
            if (top > highest[r] && highest[r] != -INFINITY) {
                const float factor = std::exp(highest[r] - top);
                const auto scale = hn::Set(df, factor);
                for (std::int64_t i = 0; i < whole; i += lanes)
                    hn::StoreU(hn::Mul(hn::LoadU(df, acc[r] + i), scale), df, acc[r] + i);
                for (std::int64_t i = whole; i < d; ++i) acc[r][i] *= factor;
                total[r] *= factor;
            }
            highest[r] = top;
            const auto shift = hn::Set(df, top);
            auto sums = hn::Zero(df);
            std::int64_t p = 0;
            for (; p < count; p += lanes) {
                const auto e = hn::IfThenElseZero(hn::FirstN(df, static_cast<std::size_t>(count - p)),
                                                  hn::Exp(df, hn::Sub(hn::LoadU(df, row + p), shift)));
                hn::StoreU(e, df, row + p);
                sums = hn::Add(sums, e);
            }
            std::fill(row + std::min(p, steps), row + steps, 0.0f);
            if (count > 0) total[r] += hn::GetLane(hn::SumOfLanes(df, sums));
        }

        const float* stepValues = values + s * d;
        std::int64_t i = 0;
        const auto accumulate = [&](auto vectors) {
            constexpr std::int64_t kCount = decltype(vectors)::value;
            V sum[kRows][kCount];
#pragma GCC unroll 8
            for (int r = 0; r < kRows; ++r)
#pragma GCC unroll 8
                for (std::int64_t c = 0; c < kCount; ++c) sum[r][c] = hn::LoadU(df, acc[r] + i + c * lanes);
            for (std::int64_t p = 0; p < steps; ++p) {
                const float* row = stepValues + p * d + i;
                V v[kCount];
#pragma GCC unroll 8
                for (std::int64_t c = 0; c < kCount; ++c) v[c] = hn::LoadU(df, row + c * lanes);
#pragma GCC unroll 8
                for (int r = 0; r < kRows; ++r) {
                    const auto weight = hn::Set(df, weights[r][p]);
#pragma GCC unroll 8
                    for (std::int64_t c = 0; c < kCount; ++c) sum[r][c] = hn::MulAdd(weight, v[c], sum[r][c]);
                }
            }
#pragma GCC unroll 8
            for (int r = 0; r < kRows; ++r)
#pragma GCC unroll 8
                for (std::int64_t c = 0; c < kCount; ++c) hn::StoreU(sum[r][c], df, acc[r] + i + c * lanes);
            i += kCount * lanes;
        };
        constexpr std::int64_t kVectors = std::max(1, 8 / kRows);  // accumulators that stay in registers
        while (i + kVectors * lanes <= whole) accumulate(std::integral_constant<std::int64_t, kVectors>{});
        while (i < whole) accumulate(std::integral_constant<std::int64_t, 1>{});
        for (; i < d; ++i)
#pragma GCC unroll 8
            for (int r = 0; r < kRows; ++r)
                for (std::int64_t p = 0; p < steps; ++p) acc[r][i] += weights[r][p] * stepValues[p * d + i];
    }
#pragma GCC unroll 8
    for (int r = 0; r < kRows; ++r) {
        partials[r * rowStride] = highest[r];
        partials[r * rowStride + 1] = total[r];
    }
}

// Every row of a KV head's task over the positions [begin, end); row j's partial for this block
// at partials + j * rowStride.
void AttendBlock(const KvHeadTask& task, std::int64_t begin, std::int64_t end, float* partials,
                 std::int64_t rowStride) {
    const std::int64_t rows = task.n * task.group;
    std::int64_t j = 0;
    for (; j + 4 <= rows; j += 4) AttendBlockRows<4>(task, j, begin, end, partials + j * rowStride, rowStride);
    for (; j + 2 <= rows; j += 2) AttendBlockRows<2>(task, j, begin, end, partials + j * rowStride, rowStride);
    for (; j < rows; ++j) AttendBlockRows<1>(task, j, begin, end, partials + j * rowStride, rowStride);
}

// Joins the blocks' partials of every row of a KV head's task into its output: row j's partial
// of block b at partials + (j * blocks + b) * (d + 2). Each partial's highest score is replaced by
// its block's factor on the way.
void MergeBlocks(const KvHeadTask& task, float* partials, std::int64_t blocks) {
    const hn::ScalableTag<float> df;
    const auto lanes = static_cast<std::int64_t>(hn::Lanes(df));
    const std::int64_t d = task.d;
    const std::int64_t stride = d + 2;
    const std::int64_t whole = d - d % lanes;
    const std::int64_t rows = task.n * task.group;
    for (std::int64_t j = 0; j < rows; ++j) {
        float* row = partials + j * blocks * stride;
        const std::int64_t used = (task.visible(j) + kBlockPositions - 1) / kBlockPositions;
        float highest = -INFINITY;
        for (std::int64_t b = 0; b < used; ++b) highest = std::max(highest, row[b * stride]);
        float total = 0.0f;
        for (std::int64_t b = 0; b < used; ++b) {
            row[b * stride] = std::exp(row[b * stride] - highest);
            total += row[b * stride] * row[b * stride + 1];
        }
        float* out = task.out + task.offset(j);
        const auto inverse = hn::Set(df, 1.0f / total);
        for (std::int64_t i = 0; i < whole; i += lanes) {
            auto sum = hn::Zero(df);
            for (std::int64_t b = 0; b < used; ++b)
                sum = hn::MulAdd(hn::Set(df, row[b * stride]), hn::LoadU(df, row + b * stride + 2 + i), sum);
            hn::StoreU(hn::Mul(sum, inverse), df, out + i);
        }
        for (std::int64_t i = whole; i < d; ++i) {
            float sum = 0.0f;
            for (std::int64_t b = 0; b < used; ++b) sum += row[b * stride] * row[b * stride + 2 + i];
            out[i] = sum / total;
        }
    }
}

}  // namespace HWY_NAMESPACE
}  // namespace quillora::ml::kernels
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace quillora::ml::kernels {

HWY_EXPORT(AttendKvHead);
HWY_EXPORT(AttendBlock);
HWY_EXPORT(MergeBlocks);

void attend_rows_f32(const KvHeadTask& task, std::int64_t begin, std::int64_t end) {
    HWY_DYNAMIC_DISPATCH(AttendKvHead)(task, begin, end);
}

void attend_block_f32(const KvHeadTask& task, std::int64_t begin, std::int64_t end, float* partials,
                      std::int64_t rowStride) {
    HWY_DYNAMIC_DISPATCH(AttendBlock)(task, begin, end, partials, rowStride);
}

void merge_blocks_f32(const KvHeadTask& task, float* partials, std::int64_t blocks) {
    HWY_DYNAMIC_DISPATCH(MergeBlocks)(task, partials, blocks);
}

}  // namespace quillora::ml::kernels
#endif
