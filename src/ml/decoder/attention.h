#pragma once

#include "ml/decoder/kv_cache.h"

#include <cstdint>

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

}  // namespace quillora::ml
