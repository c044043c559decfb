// Attention over the KV cache, compiled once per SIMD target and chosen at run time.

#include "ml/decoder/attention.h"

#include <algorithm>
#include <cmath>
#include <vector>

#ifndef QUILLORA_ML_DECODER_KV_HEAD_TASK
#define QUILLORA_ML_DECODER_KV_HEAD_TASK
namespace quillora::ml {

// The query rows that share one KV head: row j is position j / group of query head
// kvHead · group + j % group, so that the group's heads at one position sit side by side.
struct KvHeadTask {
    const float* queries;  // [n, heads, d]
    float* out;            // likewise
    std::int64_t n;
    std::int64_t first;  // positions before the first query row
    int heads;
    int group;
    int kvHead;
    const float* keys;  // this KV head's [first + n, d]
    const float* values;
    std::int64_t d;
    float scale;

    [[nodiscard]] std::int64_t offset(std::int64_t row) const {
        return ((row / group) * heads + kvHead * group + row % group) * d;
    }
    [[nodiscard]] std::int64_t visible(std::int64_t row) const { return first + row / group + 1; }
};

}  // namespace quillora::ml
#endif

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "ml/decoder/attention.cpp"
// clang-format off
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/cache_control.h>
#include <hwy/highway.h>
#include <hwy/contrib/math/math-inl.h>
// clang-format on

HWY_BEFORE_NAMESPACE();
namespace quillora::ml {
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
        q[r] = task.queries + task.offset(j0 + r);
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

}  // namespace HWY_NAMESPACE
}  // namespace quillora::ml
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
#include "ml/thread_pool.h"

namespace quillora::ml {

HWY_EXPORT(AttendKvHead);

void attend(const float* queries, std::int64_t n, int heads, const KVCache& cache, float* out) {
    constexpr std::int64_t kBlock = 32;  // rows per job: enough jobs to even out the causal triangle
    const int kvHeads = cache.kvHeads();
    const std::int64_t rows = n * (heads / kvHeads);
    const std::int64_t blocks = (rows + kBlock - 1) / kBlock;
    ThreadPool::shared().parallelFor(
        static_cast<std::size_t>(kvHeads * blocks), 1, [&](std::size_t begin, std::size_t end) {
            for (std::size_t job = begin; job < end; ++job) {
                const auto kv = static_cast<int>(static_cast<std::int64_t>(job) / blocks);
                const std::int64_t block = static_cast<std::int64_t>(job) % blocks;
                const KvHeadTask task{.queries = queries,
                                      .out = out,
                                      .n = n,
                                      .first = cache.length() - n,
                                      .heads = heads,
                                      .group = heads / kvHeads,
                                      .kvHead = kv,
                                      .keys = cache.key(kv, 0),
                                      .values = cache.value(kv, 0),
                                      .d = cache.headDim(),
                                      .scale = 1.0f / std::sqrt(static_cast<float>(cache.headDim()))};
                HWY_DYNAMIC_DISPATCH(AttendKvHead)
                (task, block * kBlock, std::min(rows, (block + 1) * kBlock));
            }
        });
}

}  // namespace quillora::ml
#endif
