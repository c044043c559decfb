#pragma once

#include "ml/decoder/kv_cache.h"

#include <cstdint>
#include <functional>

namespace quillora::ml {

// Causal attention of n query rows [n, heads, headDim] over a layer's cache, whose last n
// positions are these rows' own keys and values: softmax(q·kᵀ / √headDim) · v for every head,
// written [n, heads, headDim]. Query heads share KV heads in equal groups, and the rows of a KV
// head are taken a few at a time, so that every key and value read serves several query heads and
// positions. A pass of a few rows (decoding, checking a guess) splits each KV head's positions
// into blocks over the thread pool and merges their softmaxes, so that all cores stream the cache;
// each of its rows then comes out bit for bit as in a one-row pass at that row's position. A pass
// of many rows splits each KV head's rows instead.
void attend(const float* queries, std::int64_t n, int heads, const KVCache& cache, float* out);

// What a pass needs done per KV head before its attention: the rows' queries as they come from
// the projections, and the cache holding their positions but not yet their keys and values. A
// pass of a few rows does each part in the job that then reads what it wrote, so that the work is
// spread over the cores and no job waits for another; a pass of many rows does them in a pass over
// the heads first.
struct KvHeadWork {
    // Writes KV head kv's query rows, [n, group, headDim], to `queries`.
    std::function<void(int kv, float* queries)> queries;
    // Writes the keys and values of KV head kv's positions [begin, end), all of them new.
    std::function<void(int kv, std::int64_t begin, std::int64_t end)> positions;
};
// As attend, with `work` done first for every KV head.
void attend(std::int64_t n, int heads, const KVCache& cache, float* out, const KvHeadWork& work);

}  // namespace quillora::ml
