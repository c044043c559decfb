// Attention over the KV cache: the split of each KV head's work over the thread pool.

#include "ml/decoder/attention.h"

#include "ml/kernels/attention.h"
#include "ml/thread_pool.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <vector>

namespace quillora::ml {
namespace {

using kernels::kBlockPositions;
using kernels::KvHeadTask;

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
                kernels::attend_block_f32(task, from, to, head + block * stride, blocks * stride);
                if (done[static_cast<std::size_t>(kv)].fetch_add(1, std::memory_order_acq_rel) == blocks - 1)
                    kernels::merge_blocks_f32(task, head, blocks);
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
                kernels::attend_rows_f32(task, block * kBlock, std::min(rows, (block + 1) * kBlock));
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
