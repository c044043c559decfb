#pragma once

#include <cstdint>

#include "ml/decoder/kv_cache.h"

namespace quillora::ml {

// Causal attention of n query rows [n, heads, headDim] over a layer's cache, whose last n
// positions are these rows' own keys and values: softmax(q·kᵀ / √headDim) · v for every head,
// written [n, heads, headDim]. Query heads share KV heads in equal groups; the heads are split
// over the thread pool and each takes its query rows a few at a time, so that every key and value
// read serves several rows.
void attend(const float* queries, std::int64_t n, int heads, const KVCache& cache, float* out);

}  // namespace quillora::ml
