#pragma once

#include "ml/array.h"
#include "ml/huge_page_allocator.h"

#include <cstdint>
#include <vector>

namespace quillora::ml {

// The keys and values one attention layer has seen, in f32 [kvHeads, length, headDim]. Trimming
// from the end only shortens the length, so later appends overwrite exactly what was dropped.
class KVCache {
public:
    KVCache(int kvHeads, std::int64_t headDim);

    [[nodiscard]] std::int64_t length() const { return m_length; }
    [[nodiscard]] int kvHeads() const { return m_kvHeads; }
    [[nodiscard]] std::int64_t headDim() const { return m_headDim; }

    // Adds n positions from rows laid out [n, kvHeads, headDim].
    void append(const float* keys, const float* values, std::int64_t n);
    // Adds n positions whose keys and values the caller writes next, through key() and value().
    void extend(std::int64_t n);
    // Drops the last `count` positions (all of them when count exceeds the length); returns how
    // many were dropped.
    std::int64_t trim(std::int64_t count);
    // An independent copy.
    [[nodiscard]] KVCache deepCopy() const { return *this; }
    // Keys and values [kvHeads, length, headDim], copied.
    [[nodiscard]] std::vector<Array> state() const;

    // Position `position` of head `head`.
    [[nodiscard]] const float* key(int head, std::int64_t position) const;
    [[nodiscard]] const float* value(int head, std::int64_t position) const;
    [[nodiscard]] float* key(int head, std::int64_t position);
    [[nodiscard]] float* value(int head, std::int64_t position);

private:
    void reserve(std::int64_t length);
    // Where position `position` of head `head` starts in either store.
    [[nodiscard]] std::int64_t at(int head, std::int64_t position) const {
        return (head * m_capacity + position) * m_headDim;
    }

    int m_kvHeads;
    std::int64_t m_headDim;
    std::int64_t m_length = 0;
    std::int64_t m_capacity = 0;
    using Store = std::vector<float, HugePageAllocator<float>>;

    Store m_keys;  // [kvHeads, capacity, headDim]
    Store m_values;
};

// One cache per layer of a model.
using KVCaches = std::vector<KVCache>;

// Each cache's length, noted before a pass so that a stopped one can take its positions back.
[[nodiscard]] std::vector<std::int64_t> lengths(const KVCaches& caches);
// Shortens each cache back to the length noted for it.
void trimTo(KVCaches& caches, const std::vector<std::int64_t>& lengths);

}  // namespace quillora::ml
