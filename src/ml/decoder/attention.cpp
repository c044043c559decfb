// Attention over the KV cache, compiled once per SIMD target and chosen at run time.

#include "ml/decoder/attention.h"

#include <algorithm>
#include <cmath>
#include <vector>

#ifndef QUILLORA_ML_DECODER_HEAD_TASK
#define QUILLORA_ML_DECODER_HEAD_TASK
namespace quillora::ml {

// One head's view of the work.
struct HeadTask {
    const float* queries;  // row t at queries + t * stride
    float* out;            // likewise
    std::int64_t stride;
    std::int64_t n;
    std::int64_t first;  // positions before the first query row
    const float* keys;   // [first + n, d]
    const float* values;
    std::int64_t d;
    float scale;
};

}  // namespace quillora::ml
#endif

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "ml/decoder/attention.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>
#include <hwy/contrib/math/math-inl.h>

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
    for (std::int64_t p = 0; p < whole; p += lanes) hn::StoreU(hn::Mul(hn::LoadU(df, scores + p), inverse), df, scores + p);
    for (std::int64_t p = whole; p < visible; ++p) scores[p] /= total;
    std::fill(scores + visible, scores + width, 0.0f);
}

// Query rows t0 .. t0 + kRows - 1 of one head; `scores` holds kRows rows of `width` floats.
template <int kRows>
void AttendRows(const HeadTask& task, std::int64_t t0, float* HWY_RESTRICT scores, std::int64_t width) {
    const hn::ScalableTag<float> df;
    const auto lanes = static_cast<std::int64_t>(hn::Lanes(df));
    const std::int64_t d = task.d;
    const std::int64_t whole = d - d % lanes;
    const std::int64_t reach = task.first + t0 + kRows;  // what the last row sees
    const float* q[kRows];
    for (int r = 0; r < kRows; ++r) q[r] = task.queries + (t0 + r) * task.stride;

    for (std::int64_t p = 0; p < reach; ++p) {
        const float* key = task.keys + p * d;
        hn::Vec<decltype(df)> acc[kRows];
        for (int r = 0; r < kRows; ++r) acc[r] = hn::Zero(df);
        for (std::int64_t i = 0; i < whole; i += lanes) {
            const auto k = hn::LoadU(df, key + i);
            for (int r = 0; r < kRows; ++r) acc[r] = hn::MulAdd(hn::LoadU(df, q[r] + i), k, acc[r]);
        }
        for (int r = 0; r < kRows; ++r) {
            float dot = hn::GetLane(hn::SumOfLanes(df, acc[r]));
            for (std::int64_t i = whole; i < d; ++i) dot += q[r][i] * key[i];
            scores[r * width + p] = dot * task.scale;
        }
    }
    for (int r = 0; r < kRows; ++r) SoftmaxRow(scores + r * width, task.first + t0 + r + 1, reach);

    for (std::int64_t i = 0; i < whole; i += lanes) {
        hn::Vec<decltype(df)> acc[kRows];
        for (int r = 0; r < kRows; ++r) acc[r] = hn::Zero(df);
        for (std::int64_t p = 0; p < reach; ++p) {
            const auto v = hn::LoadU(df, task.values + p * d + i);
            for (int r = 0; r < kRows; ++r) acc[r] = hn::MulAdd(hn::Set(df, scores[r * width + p]), v, acc[r]);
        }
        for (int r = 0; r < kRows; ++r) hn::StoreU(acc[r], df, task.out + (t0 + r) * task.stride + i);
    }
    for (std::int64_t i = whole; i < d; ++i)
        for (int r = 0; r < kRows; ++r) {
            float sum = 0.0f;
            for (std::int64_t p = 0; p < reach; ++p) sum += scores[r * width + p] * task.values[p * d + i];
            task.out[(t0 + r) * task.stride + i] = sum;
        }
}

void AttendHead(const HeadTask& task) {
    constexpr int kTile = 4;
    const std::int64_t width = task.first + task.n;
    std::vector<float> scores(static_cast<std::size_t>(kTile * width));
    std::int64_t t = 0;
    for (; t + kTile <= task.n; t += kTile) AttendRows<kTile>(task, t, scores.data(), width);
    for (; t < task.n; ++t) AttendRows<1>(task, t, scores.data(), width);
}

}  // namespace HWY_NAMESPACE
}  // namespace quillora::ml
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
#include "ml/thread_pool.h"

namespace quillora::ml {

HWY_EXPORT(AttendHead);

void attend(const float* queries, std::int64_t n, int heads, const KVCache& cache, float* out) {
    const std::int64_t d = cache.headDim();
    const int group = heads / cache.kvHeads();
    const float scale = 1.0f / std::sqrt(static_cast<float>(d));
    ThreadPool::shared().parallelFor(static_cast<std::size_t>(heads), 1, [&](std::size_t begin, std::size_t end) {
        for (std::size_t h = begin; h < end; ++h) {
            const auto head = static_cast<std::int64_t>(h);
            const int kv = static_cast<int>(head) / group;
            HWY_DYNAMIC_DISPATCH(AttendHead)({.queries = queries + head * d,
                                                    .out = out + head * d,
                                                    .stride = heads * d,
                                                    .n = n,
                                                    .first = cache.length() - n,
                                                    .keys = cache.key(kv, 0),
                                                    .values = cache.value(kv, 0),
                                                    .d = d,
                                                    .scale = scale});
        }
    });
}

}  // namespace quillora::ml
#endif
