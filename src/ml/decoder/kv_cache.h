#pragma once

#include <cstdint>
#include <vector>

#include "ml/array.h"
#include "ml/dtype.h"

namespace quillora::ml {

// The keys and values one attention layer has seen, [kvHeads, length, headDim], stored as f32 or
// bf16. bf16 (the models' compute type) halves what a decode step reads of every layer's cache,
// but its rounding moves the logits by more than an f32 reference allows. Rows are rounded to
// nearest even as they are written and widened as they are read. Trimming from the end only
// shortens the length, so later appends overwrite exactly what was dropped.
class KVCache {
public:
    // `storage` is f32 or bf16.
    KVCache(int kvHeads, std::int64_t headDim, Dtype storage = Dtype::f32);

    [[nodiscard]] std::int64_t length() const { return m_length; }
    [[nodiscard]] int kvHeads() const { return m_kvHeads; }
    [[nodiscard]] std::int64_t headDim() const { return m_headDim; }
    [[nodiscard]] Dtype dtype() const { return m_storage; }

    // Adds n positions from f32 rows laid out [n, kvHeads, headDim].
    void append(const float* keys, const float* values, std::int64_t n);
    // Drops the last `count` positions (all of them when count exceeds the length); returns how
    // many were dropped.
    std::int64_t trim(std::int64_t count);
    // An independent copy.
    [[nodiscard]] KVCache deepCopy() const { return *this; }
    // Keys and values [kvHeads, length, headDim], widened to f32.
    [[nodiscard]] std::vector<Array> state() const;

    // Position `position` of head `head`, in the storage type; a head's positions follow each
    // other.
    [[nodiscard]] const void* key(int head, std::int64_t position) const;
    [[nodiscard]] const void* value(int head, std::int64_t position) const;

private:
    void reserve(std::int64_t length);
    [[nodiscard]] std::size_t at(int head, std::int64_t position) const;

    int m_kvHeads;
    std::int64_t m_headDim;
    Dtype m_storage;
    std::int64_t m_length = 0;
    std::int64_t m_capacity = 0;
    std::vector<std::uint8_t> m_keys;  // [kvHeads, capacity, headDim] of m_storage
    std::vector<std::uint8_t> m_values;
};

// One cache per layer of a model.
using KVCaches = std::vector<KVCache>;

}  // namespace quillora::ml
