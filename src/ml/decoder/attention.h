#pragma once

#include "ml/decoder/kv_cache.h"

#include <cstdint>

namespace quillora::ml {

// Causal attention of n query rows [n, heads, headDim] over a layer's cache, whose last n
// positions are these rows' own keys and values: softmax(q·kᵀ / √headDim) · v for every head,
// written [n, heads, headDim]. Query heads share KV heads in equal groups; the work is split over
// the thread pool by KV head (and blocks of its query rows), and the rows of a KV head are taken a
// few at a time, so that every key and value read serves several query heads and positions.
void attend(const float* queries, std::int64_t n, int heads, const KVCache& cache, float* out);

}  // namespace quillora::ml
