#include "ml/decoder/kv_cache.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace quillora::ml {

KVCache::KVCache(int kvHeads, std::int64_t headDim, Dtype storage)
    : m_kvHeads(kvHeads), m_headDim(headDim), m_storage(storage) {
    if (storage != Dtype::f32 && storage != Dtype::bf16) {  // a caller's programming error
        std::fputs("quillora: a KV cache holds f32 or bf16\n", stderr);
        std::abort();
    }
}

std::size_t KVCache::at(int head, std::int64_t position) const {
    return static_cast<std::size_t>((head * m_capacity + position) * m_headDim) * byteSize(m_storage);
}

void KVCache::reserve(std::int64_t length) {
    if (length <= m_capacity) return;
    const std::int64_t capacity = std::max<std::int64_t>({length, m_capacity * 2, 256});
    const std::size_t element = byteSize(m_storage);
    const std::size_t headBytes = static_cast<std::size_t>(m_length * m_headDim) * element;
    for (auto* store : {&m_keys, &m_values}) {
        std::vector<std::uint8_t> grown(static_cast<std::size_t>(m_kvHeads * capacity * m_headDim) * element);
        for (int head = 0; head < m_kvHeads; ++head)
            if (headBytes > 0)
                std::memcpy(grown.data() + static_cast<std::size_t>(head * capacity * m_headDim) * element,
                            store->data() + at(head, 0), headBytes);
        *store = std::move(grown);
    }
    m_capacity = capacity;
}

void KVCache::append(const float* keys, const float* values, std::int64_t n) {
    reserve(m_length + n);
    const auto width = static_cast<std::size_t>(m_headDim);
    for (std::int64_t i = 0; i < n; ++i)
        for (int head = 0; head < m_kvHeads; ++head) {
            const std::int64_t source = (i * m_kvHeads + head) * m_headDim;
            const std::size_t target = at(head, m_length + i);
            if (m_storage == Dtype::f32) {
                std::memcpy(m_keys.data() + target, keys + source, width * sizeof(float));
                std::memcpy(m_values.data() + target, values + source, width * sizeof(float));
                continue;
            }
            auto* k = reinterpret_cast<std::uint16_t*>(m_keys.data() + target);
            auto* v = reinterpret_cast<std::uint16_t*>(m_values.data() + target);
            for (std::size_t e = 0; e < width; ++e) {
                k[e] = toBFloat16(keys[source + static_cast<std::int64_t>(e)]).bits;
                v[e] = toBFloat16(values[source + static_cast<std::int64_t>(e)]).bits;
            }
        }
    m_length += n;
}

std::int64_t KVCache::trim(std::int64_t count) {
    const std::int64_t dropped = std::clamp<std::int64_t>(count, 0, m_length);
    m_length -= dropped;
    return dropped;
}

std::vector<Array> KVCache::state() const {
    std::vector<Array> arrays;
    for (const auto* store : {&m_keys, &m_values}) {
        Array array = Array::empty({m_kvHeads, m_length, m_headDim}, Dtype::f32);
        auto* out = array.mutableData<float>();
        const auto count = static_cast<std::size_t>(m_length * m_headDim);
        for (int head = 0; head < m_kvHeads; ++head)
            for (std::size_t i = 0; i < count; ++i)
                out[static_cast<std::size_t>(head) * count + i] = loadFloat(store->data() + at(head, 0), m_storage, i);
        arrays.push_back(std::move(array));
    }
    return arrays;
}

const void* KVCache::key(int head, std::int64_t position) const {
    return m_keys.data() + at(head, position);
}

const void* KVCache::value(int head, std::int64_t position) const {
    return m_values.data() + at(head, position);
}

}  // namespace quillora::ml
