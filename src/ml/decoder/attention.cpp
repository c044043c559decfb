// Attention over the KV cache, compiled once per SIMD target and chosen at run time.

#include "ml/decoder/attention.h"
#include "ml/dtype.h"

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
    const void* keys;  // this KV head's [first + n, d] of `type`
    const void* values;
    Dtype type;
    std::int64_t d;
    float scale;

    [[nodiscard]] std::int64_t offset(std::int64_t row) const {
        return ((row / group) * heads + kvHead * group + row % group) * d;
    }
    [[nodiscard]] std::int64_t visible(std::int64_t row) const { return first + row / group + 1; }
};

// Positions are taken in spans of kSpan from position 0; each row's softmax over a span comes out
// as a partial: the highest score, the total of the weights and the weighted sum of the values,
// kPartialHead + d floats, which the spans' partials are combined from in order. The arithmetic
// depends only on the positions, so rows come out the same whichever threads run which spans.
constexpr std::int64_t kSpan = 256;
constexpr std::int64_t kPartialHead = 2;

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

constexpr std::int64_t kLineBytes = 64;
constexpr std::int64_t kAhead = 8;            // positions a prefetch reaches ahead
constexpr std::int64_t kPositionBlock = 128;  // positions whose keys and values are read together
constexpr std::int64_t kVectors = 4;          // value vectors per pass over a block

// Lanes(df) stored keys or values from element i on, as f32.
template <Dtype kType, class DF>
HWY_INLINE hn::Vec<DF> LoadRow(DF df, const void* HWY_RESTRICT row, std::int64_t i) {
    if constexpr (kType == Dtype::bf16) {
        const hn::Rebind<hwy::bfloat16_t, DF> dh;
        return hn::PromoteTo(df, hn::LoadU(dh, static_cast<const hwy::bfloat16_t*>(row) + i));
    } else {
        return hn::LoadU(df, static_cast<const float*>(row) + i);
    }
}

template <Dtype kType>
HWY_INLINE float ElementAt(const void* row, std::int64_t i) {
    if constexpr (kType == Dtype::bf16)
        return toFloat(BFloat16{static_cast<const std::uint16_t*>(row)[i]});
    else
        return static_cast<const float*>(row)[i];
}

// Rows j0 .. j0 + kRows - 1 of a KV head's task over the positions of span `span`, in one pass
// block by block: the block's keys give its scores, the running softmax takes them in, and the
// block's values, still in cache, are weighted into the rows' sums. Every key and value read
// serves all rows. A row's positions past what it sees weigh exactly nothing, so each row comes
// out bit for bit as it would alone (a pass that checks guessed tokens relies on that). Writes
// each row's partial (see kPartialHead) at partials + r · (kPartialHead + d).
// `scratch` holds kRows · kPositionBlock floats.
template <Dtype kType, int kRows>
void AttendRows(const KvHeadTask& task, std::int64_t j0, std::int64_t span, float* HWY_RESTRICT scratch,
                float* HWY_RESTRICT partials) {
    const hn::ScalableTag<float> df;
    const auto lanes = static_cast<std::int64_t>(hn::Lanes(df));
    const std::int64_t d = task.d;
    const std::int64_t whole = d - d % lanes;
    const std::int64_t rowBytes = d * static_cast<std::int64_t>(byteSize(kType));
    const auto* keys = static_cast<const std::uint8_t*>(task.keys);
    const auto* values = static_cast<const std::uint8_t*>(task.values);
    const std::int64_t start = span * kSpan;
    const std::int64_t reach = std::min(start + kSpan, task.visible(j0 + kRows - 1));  // what the last row sees
    const float* q[kRows];
    float* scores[kRows];
    float* sums[kRows];
    std::int64_t visible[kRows];
    float highest[kRows];
    float total[kRows];
#pragma GCC unroll 8
    for (int r = 0; r < kRows; ++r) {
        q[r] = task.queries + task.offset(j0 + r);
        scores[r] = scratch + r * kPositionBlock;
        sums[r] = partials + r * (kPartialHead + d) + kPartialHead;
        std::fill(sums[r], sums[r] + d, 0.0f);
        visible[r] = task.visible(j0 + r);
        highest[r] = -INFINITY;
        total[r] = 0.0f;
    }
    const auto unseen = hn::Set(df, -INFINITY);

    for (std::int64_t b0 = start; b0 < reach; b0 += kPositionBlock) {
        const std::int64_t count = std::min(kPositionBlock, reach - b0);
        for (std::int64_t p = 0; p < count; ++p) {
            const std::uint8_t* key = keys + (b0 + p) * rowBytes;
            // The prefetchers alone leave the cores waiting on the cache of every layer, which
            // no cache holds while decoding; the block's values are read right after its keys.
            for (std::int64_t i = 0; i < rowBytes; i += kLineBytes) {
                hwy::Prefetch(key + kAhead * rowBytes + i);
                hwy::Prefetch(values + (b0 + p) * rowBytes + i);
            }
            hn::Vec<decltype(df)> acc[kRows];
#pragma GCC unroll 8
            for (int r = 0; r < kRows; ++r) acc[r] = hn::Zero(df);
            for (std::int64_t i = 0; i < whole; i += lanes) {
                const auto k = LoadRow<kType>(df, key, i);
#pragma GCC unroll 8
                for (int r = 0; r < kRows; ++r) acc[r] = hn::MulAdd(hn::LoadU(df, q[r] + i), k, acc[r]);
            }
#pragma GCC unroll 8
            for (int r = 0; r < kRows; ++r) {
                float dot = hn::GetLane(hn::SumOfLanes(df, acc[r]));
                for (std::int64_t i = whole; i < d; ++i) dot += q[r][i] * ElementAt<kType>(key, i);
                scores[r][p] = b0 + p < visible[r] ? dot * task.scale : -INFINITY;
            }
        }
        // Scores to weights against the running maximum; the sums so far shrink when it rises.
        // Lane by lane over whole vectors, the unseen tail padded: a row's weights and their
        // total then come out the same however far the other rows of the pass reach.
        const std::int64_t padded = (count + lanes - 1) / lanes * lanes;
#pragma GCC unroll 8
        for (int r = 0; r < kRows; ++r) {
            std::fill(scores[r] + count, scores[r] + padded, -INFINITY);
            auto top = hn::Set(df, highest[r]);
            for (std::int64_t p = 0; p < padded; p += lanes) top = hn::Max(top, hn::LoadU(df, scores[r] + p));
            const float rising = hn::GetLane(hn::MaxOfLanes(df, top));
            if (rising > highest[r]) {
                if (highest[r] != -INFINITY) {
                    const float shrink = std::exp(highest[r] - rising);
                    total[r] *= shrink;
                    const auto by = hn::Set(df, shrink);
                    std::int64_t i = 0;
                    for (; i < whole; i += lanes) hn::StoreU(hn::Mul(hn::LoadU(df, sums[r] + i), by), df, sums[r] + i);
                    for (; i < d; ++i) sums[r][i] *= shrink;
                }
                highest[r] = rising;
            }
            const auto shift = hn::Set(df, highest[r]);
            auto weights = hn::Zero(df);
            for (std::int64_t p = 0; p < padded; p += lanes) {
                const auto s = hn::LoadU(df, scores[r] + p);
                // exp(-inf) is outside Exp's range: unseen positions are set to zero instead.
                const auto e = hn::Exp(df, hn::Sub(hn::Max(s, hn::Set(df, -3.0e38f)), shift));
                const auto w = hn::IfThenZeroElse(hn::Eq(s, unseen), e);
                hn::StoreU(w, df, scores[r] + p);
                weights = hn::Add(weights, w);
            }
            total[r] += hn::GetLane(hn::SumOfLanes(df, weights));
        }
        // Several vectors of each value row per pass over the block's positions, into the rows'
        // sums, which stay in the core's cache between blocks.
        const std::uint8_t* block = values + b0 * rowBytes;
        std::int64_t i = 0;
        for (; i + kVectors * lanes <= whole; i += kVectors * lanes) {
            hn::Vec<decltype(df)> acc[kRows][kVectors];
#pragma GCC unroll 8
            for (int r = 0; r < kRows; ++r)
#pragma GCC unroll 8
                for (std::int64_t c = 0; c < kVectors; ++c) acc[r][c] = hn::LoadU(df, sums[r] + i + c * lanes);
            for (std::int64_t p = 0; p < count; ++p) {
                const std::uint8_t* row = block + p * rowBytes;
                hn::Vec<decltype(df)> v[kVectors];
#pragma GCC unroll 8
                for (std::int64_t c = 0; c < kVectors; ++c) v[c] = LoadRow<kType>(df, row, i + c * lanes);
#pragma GCC unroll 8
                for (int r = 0; r < kRows; ++r) {
                    const auto weight = hn::Set(df, scores[r][p]);
#pragma GCC unroll 8
                    for (std::int64_t c = 0; c < kVectors; ++c) acc[r][c] = hn::MulAdd(weight, v[c], acc[r][c]);
                }
            }
#pragma GCC unroll 8
            for (int r = 0; r < kRows; ++r)
#pragma GCC unroll 8
                for (std::int64_t c = 0; c < kVectors; ++c) hn::StoreU(acc[r][c], df, sums[r] + i + c * lanes);
        }
        for (; i < whole; i += lanes) {
            hn::Vec<decltype(df)> acc[kRows];
#pragma GCC unroll 8
            for (int r = 0; r < kRows; ++r) acc[r] = hn::LoadU(df, sums[r] + i);
            for (std::int64_t p = 0; p < count; ++p) {
                const auto v = LoadRow<kType>(df, block + p * rowBytes, i);
#pragma GCC unroll 8
                for (int r = 0; r < kRows; ++r) acc[r] = hn::MulAdd(hn::Set(df, scores[r][p]), v, acc[r]);
            }
#pragma GCC unroll 8
            for (int r = 0; r < kRows; ++r) hn::StoreU(acc[r], df, sums[r] + i);
        }
        for (; i < d; ++i)
#pragma GCC unroll 8
            for (int r = 0; r < kRows; ++r) {
                float sum = sums[r][i];
                for (std::int64_t p = 0; p < count; ++p)
                    sum += scores[r][p] * ElementAt<kType>(block + p * rowBytes, i);
                sums[r][i] = sum;
            }
    }
#pragma GCC unroll 8
    for (int r = 0; r < kRows; ++r) {
        partials[r * (kPartialHead + d)] = highest[r];
        partials[r * (kPartialHead + d) + 1] = total[r];
    }
}

template <Dtype kType>
void AttendRowsOf(const KvHeadTask& task, std::int64_t begin, std::int64_t end, std::int64_t span,
                  float* scratch, float* partials) {
    const std::int64_t stride = kPartialHead + task.d;
    std::int64_t j = begin;
    for (; j + 4 <= end; j += 4) AttendRows<kType, 4>(task, j, span, scratch, partials + (j - begin) * stride);
    for (; j + 2 <= end; j += 2) AttendRows<kType, 2>(task, j, span, scratch, partials + (j - begin) * stride);
    for (; j < end; ++j) AttendRows<kType, 1>(task, j, span, scratch, partials + (j - begin) * stride);
}

// The partials of rows [begin, end) of a KV head's task over span `span`, four rows at a time
// where it can.
void AttendSpan(const KvHeadTask& task, std::int64_t begin, std::int64_t end, std::int64_t span, float* partials) {
    // Per thread, kept between calls: a kernel allocates nothing on the way.
    thread_local std::vector<float> scratch(static_cast<std::size_t>(4 * kPositionBlock));
    if (task.type == Dtype::bf16)
        AttendRowsOf<Dtype::bf16>(task, begin, end, span, scratch.data(), partials);
    else
        AttendRowsOf<Dtype::f32>(task, begin, end, span, scratch.data(), partials);
}

}  // namespace HWY_NAMESPACE
}  // namespace quillora::ml
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
#include "ml/thread_pool.h"

namespace quillora::ml {

HWY_EXPORT(AttendSpan);

namespace {

// Folds the partial `from` into `into` (see kPartialHead); one form for every span, so that any
// split of the positions over threads adds up the same.
void combine(float* into, const float* from, std::int64_t d) {
    const float highest = std::max(into[0], from[0]);
    if (highest == -INFINITY) return;  // neither has seen a position
    const float a = into[0] == -INFINITY ? 0.0f : std::exp(into[0] - highest);
    const float b = from[0] == -INFINITY ? 0.0f : std::exp(from[0] - highest);
    into[0] = highest;
    into[1] = into[1] * a + from[1] * b;
    for (std::int64_t i = 0; i < d; ++i) into[kPartialHead + i] = into[kPartialHead + i] * a + from[kPartialHead + i] * b;
}

void clear(float* partial, std::int64_t d) {
    partial[0] = -INFINITY;
    std::fill(partial + 1, partial + kPartialHead + d, 0.0f);
}

void finish(const float* partial, float* out, std::int64_t d) {
    const float inverse = 1.0f / partial[1];
    for (std::int64_t i = 0; i < d; ++i) out[i] = partial[kPartialHead + i] * inverse;
}

// Partials for all rows over spans at once take this much at most; past it each job runs its
// rows' spans in turn.
constexpr std::size_t kSplitFloats = std::size_t(1) << 22;

}  // namespace

void attend(const float* queries, std::int64_t n, int heads, const KVCache& cache, float* out) {
    constexpr std::int64_t kBlock = 32;  // rows per job: enough jobs to even out the causal triangle
    const int kvHeads = cache.kvHeads();
    const std::int64_t d = cache.headDim();
    const std::int64_t stride = kPartialHead + d;
    const std::int64_t rows = n * (heads / kvHeads);
    const std::int64_t blocks = (rows + kBlock - 1) / kBlock;
    const std::int64_t spans = (cache.length() + kSpan - 1) / kSpan;
    const auto taskOf = [&](int kv) {
        return KvHeadTask{.queries = queries,
                          .out = out,
                          .n = n,
                          .first = cache.length() - n,
                          .heads = heads,
                          .group = heads / kvHeads,
                          .kvHead = kv,
                          .keys = cache.key(kv, 0),
                          .values = cache.value(kv, 0),
                          .type = cache.dtype(),
                          .d = d,
                          .scale = 1.0f / std::sqrt(static_cast<float>(d))};
    };
    auto& pool = ThreadPool::shared();
    const auto jobs = static_cast<std::size_t>(kvHeads * blocks);
    const std::size_t partialFloats = static_cast<std::size_t>(kvHeads * rows * spans * stride);
    if (spans > 1 && jobs < 2 * pool.size() && partialFloats <= kSplitFloats) {
        // Few rows (a decode step): the spans too go to separate jobs, so that every thread has
        // a share of a long context; their partials are combined once all are done.
        thread_local std::vector<float> storage;
        storage.resize(partialFloats);
        // Through a pointer: inside the workers' bodies the thread-local name would mean each
        // worker's own, empty storage.
        float* const partials = storage.data();
        pool.parallelFor(jobs * static_cast<std::size_t>(spans), 1, [&](std::size_t begin, std::size_t end) {
            for (std::size_t job = begin; job < end; ++job) {
                const auto span = static_cast<std::int64_t>(job) % spans;
                const auto rest = static_cast<std::int64_t>(job) / spans;
                const auto kv = static_cast<int>(rest / blocks);
                const std::int64_t first = (rest % blocks) * kBlock;
                HWY_DYNAMIC_DISPATCH(AttendSpan)
                (taskOf(kv), first, std::min(rows, first + kBlock), span,
                 partials + ((kv * spans + span) * rows + first) * stride);
            }
        });
        std::vector<float> running(static_cast<std::size_t>(stride));
        for (int kv = 0; kv < kvHeads; ++kv) {
            const KvHeadTask task = taskOf(kv);
            for (std::int64_t j = 0; j < rows; ++j) {
                clear(running.data(), d);
                for (std::int64_t span = 0; span < spans; ++span)
                    combine(running.data(), partials + ((kv * spans + span) * rows + j) * stride, d);
                finish(running.data(), out + task.offset(j), d);
            }
        }
        return;
    }
    pool.parallelFor(jobs, 1, [&](std::size_t begin, std::size_t end) {
        thread_local std::vector<float> partial;
        thread_local std::vector<float> running;
        partial.resize(static_cast<std::size_t>(kBlock * stride));
        running.resize(static_cast<std::size_t>(kBlock * stride));
        for (std::size_t job = begin; job < end; ++job) {
            const auto kv = static_cast<int>(static_cast<std::int64_t>(job) / blocks);
            const std::int64_t first = (static_cast<std::int64_t>(job) % blocks) * kBlock;
            const std::int64_t last = std::min(rows, first + kBlock);
            const KvHeadTask task = taskOf(kv);
            for (std::int64_t j = first; j < last; ++j) clear(running.data() + (j - first) * stride, d);
            // Spans the block's last row does not reach add nothing.
            const std::int64_t reached = (task.visible(last - 1) + kSpan - 1) / kSpan;
            for (std::int64_t span = 0; span < reached; ++span) {
                HWY_DYNAMIC_DISPATCH(AttendSpan)(task, first, last, span, partial.data());
                for (std::int64_t j = first; j < last; ++j)
                    combine(running.data() + (j - first) * stride, partial.data() + (j - first) * stride, d);
            }
            for (std::int64_t j = first; j < last; ++j)
                finish(running.data() + (j - first) * stride, out + task.offset(j), d);
        }
    });
}

}  // namespace quillora::ml
#endif
