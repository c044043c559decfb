// Attention over the KV cache, compiled once per SIMD target and chosen at run time.

#include "ml/decoder/attention.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <vector>

#ifndef QUILLORA_ML_DECODER_KV_HEAD_TASK
#define QUILLORA_ML_DECODER_KV_HEAD_TASK
namespace quillora::ml {

// The query rows that share one KV head: row j is position j / group of query head
// kvHead · group + j % group, so that the group's heads at one position sit side by side.
struct KvHeadTask {
    const float* queries;  // [n, queryHeads, d]
    float* out;            // [n, heads, d]
    std::int64_t n;
    std::int64_t first;  // positions before the first query row
    int heads;
    int group;
    int kvHead;
    const float* keys;  // this KV head's [first + n, d]
    const float* values;
    std::int64_t d;
    float scale;
    int queryHeads;  // the query rows' heads: all of them, or this KV head's group alone
    int queryHead;   // this KV head's first among them

    [[nodiscard]] std::int64_t offset(std::int64_t row) const {
        return ((row / group) * heads + kvHead * group + row % group) * d;
    }
    [[nodiscard]] std::int64_t queryOffset(std::int64_t row) const {
        return ((row / group) * queryHeads + queryHead + row % group) * d;
    }
    [[nodiscard]] std::int64_t visible(std::int64_t row) const { return first + row / group + 1; }
};

// Positions per job of a few-row pass: enough jobs to keep every core streaming a decode step's
// cache from memory, and a block's keys and values stay in the second-level cache.
constexpr std::int64_t kBlockPositions = 128;
// Positions whose keys and values a job reads before moving on: they stay in the first-level cache.
constexpr std::int64_t kStepPositions = 16;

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
}  // namespace quillora::ml
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
#include "ml/thread_pool.h"

namespace quillora::ml {

HWY_EXPORT(AttendKvHead);
HWY_EXPORT(AttendBlock);
HWY_EXPORT(MergeBlocks);

namespace {

// Up to this many query rows a pass splits every KV head's positions into blocks over the pool
// (a decode step, a guess being checked); more rows read each key and value often enough that
// splitting by rows alone keeps the cores busy.
constexpr std::int64_t kMostBlockRows = 64;

KvHeadTask taskOf(const float* queries, std::int64_t n, int heads, const KVCache& cache, float* out, int kv) {
    return {.queries = queries,
            .out = out,
            .n = n,
            .first = cache.length() - n,
            .heads = heads,
            .group = heads / cache.kvHeads(),
            .kvHead = kv,
            .keys = cache.key(kv, 0),
            .values = cache.value(kv, 0),
            .d = cache.headDim(),
            .scale = 1.0f / std::sqrt(static_cast<float>(cache.headDim())),
            .queryHeads = heads,
            .queryHead = kv * (heads / cache.kvHeads())};
}

// The task of KV head kv over its own group's query rows [n, group, d].
KvHeadTask groupTaskOf(const float* queries, std::int64_t n, int heads, const KVCache& cache, float* out, int kv) {
    KvHeadTask task = taskOf(queries, n, heads, cache, out, kv);
    task.queryHeads = task.group;
    task.queryHead = 0;
    return task;
}

// A job per KV head and block of positions; the job that finishes a head's last block merges it.
// With `work`, each job makes its head's query rows for itself, and the new positions of its block.
void attendInBlocks(const float* queries, std::int64_t n, int heads, const KVCache& cache, float* out,
                    const KvHeadWork* work) {
    const int kvHeads = cache.kvHeads();
    const std::int64_t rows = n * (heads / kvHeads);
    const std::int64_t blocks = (cache.length() + kBlockPositions - 1) / kBlockPositions;
    const std::int64_t stride = cache.headDim() + 2;
    Array partials = Array::empty({kvHeads * rows * blocks * stride}, Dtype::f32);
    float* const base = partials.mutableData<float>();
    std::vector<std::atomic<std::int64_t>> done(static_cast<std::size_t>(kvHeads));
    ThreadPool::shared().parallelFor(
        static_cast<std::size_t>(kvHeads * blocks), 1, [&](std::size_t begin, std::size_t end) {
            thread_local std::vector<float> own;  // each thread's
            int madeFor = -1;                     // the KV head whose rows `own` holds in this chunk
            for (std::size_t job = begin; job < end; ++job) {
                const auto kv = static_cast<int>(static_cast<std::int64_t>(job) / blocks);
                const std::int64_t block = static_cast<std::int64_t>(job) % blocks;
                const std::int64_t from = block * kBlockPositions;
                const std::int64_t to = std::min(cache.length(), from + kBlockPositions);
                if (work != nullptr) {
                    if (kv != madeFor) {
                        own.resize(static_cast<std::size_t>(rows * cache.headDim()));
                        work->queries(kv, own.data());
                        madeFor = kv;
                    }
                    if (const std::int64_t fresh = std::max(from, cache.length() - n); fresh < to)
                        work->positions(kv, fresh, to);
                }
                const KvHeadTask task = work != nullptr ? groupTaskOf(own.data(), n, heads, cache, out, kv)
                                                        : taskOf(queries, n, heads, cache, out, kv);
                float* head = base + kv * rows * blocks * stride;
                HWY_DYNAMIC_DISPATCH(AttendBlock)(task, from, to, head + block * stride, blocks * stride);
                if (done[static_cast<std::size_t>(kv)].fetch_add(1, std::memory_order_acq_rel) == blocks - 1)
                    HWY_DYNAMIC_DISPATCH(MergeBlocks)(task, head, blocks);
            }
        });
}

// A job per KV head and block of rows; `queries` are [kvHeads, n, group, d] when `grouped`.
void attendByRows(const float* queries, bool grouped, std::int64_t n, int heads, const KVCache& cache, float* out) {
    constexpr std::int64_t kBlock = 32;  // rows per job: enough jobs to even out the causal triangle
    const int kvHeads = cache.kvHeads();
    const std::int64_t rows = n * (heads / kvHeads);
    const std::int64_t blocks = (rows + kBlock - 1) / kBlock;
    ThreadPool::shared().parallelFor(
        static_cast<std::size_t>(kvHeads * blocks), 1, [&](std::size_t begin, std::size_t end) {
            for (std::size_t job = begin; job < end; ++job) {
                const auto kv = static_cast<int>(static_cast<std::int64_t>(job) / blocks);
                const std::int64_t block = static_cast<std::int64_t>(job) % blocks;
                const KvHeadTask task =
                    grouped ? groupTaskOf(queries + kv * rows * cache.headDim(), n, heads, cache, out, kv)
                            : taskOf(queries, n, heads, cache, out, kv);
                HWY_DYNAMIC_DISPATCH(AttendKvHead)(task, block * kBlock, std::min(rows, (block + 1) * kBlock));
            }
        });
}

}  // namespace

void attend(const float* queries, std::int64_t n, int heads, const KVCache& cache, float* out) {
    if (n <= kMostBlockRows)
        attendInBlocks(queries, n, heads, cache, out, nullptr);
    else
        attendByRows(queries, false, n, heads, cache, out);
}

void attend(std::int64_t n, int heads, const KVCache& cache, float* out, const KvHeadWork& work) {
    if (n <= kMostBlockRows) {
        attendInBlocks(nullptr, n, heads, cache, out, &work);
        return;
    }
    // Every job of a head reads all of its rows: they are made once, a pass over the heads first.
    const int kvHeads = cache.kvHeads();
    const std::int64_t perHead = n * (heads / kvHeads) * cache.headDim();
    Array grouped = Array::empty({kvHeads * perHead}, Dtype::f32);
    float* queries = grouped.mutableData<float>();
    ThreadPool::shared().parallelFor(static_cast<std::size_t>(kvHeads), 1, [&](std::size_t begin, std::size_t end) {
        for (auto kv = static_cast<int>(begin); kv < static_cast<int>(end); ++kv) {
            work.queries(kv, queries + kv * perHead);
            work.positions(kv, cache.length() - n, cache.length());
        }
    });
    attendByRows(queries, true, n, heads, cache, out);
}

}  // namespace quillora::ml
#endif
