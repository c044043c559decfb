#include "ml/decoder/kv_cache.h"

#include <algorithm>
#include <cstring>

namespace quillora::ml {

KVCache::KVCache(int kvHeads, std::int64_t headDim) : m_kvHeads(kvHeads), m_headDim(headDim) {}

void KVCache::reserve(std::int64_t length) {
    if (length <= m_capacity) return;
    const std::int64_t capacity = std::max<std::int64_t>({length, m_capacity * 2, 256});
    const auto rowBytes = static_cast<std::size_t>(m_headDim) * sizeof(float);
    for (auto* store : {&m_keys, &m_values}) {
        Store grown(static_cast<std::size_t>(m_kvHeads * capacity * m_headDim));
        for (int head = 0; head < m_kvHeads; ++head)
            if (m_length > 0)
                std::memcpy(grown.data() + head * capacity * m_headDim, store->data() + at(head, 0),
                            rowBytes * static_cast<std::size_t>(m_length));
        *store = std::move(grown);
    }
    m_capacity = capacity;
}

void KVCache::append(const float* keys, const float* values, std::int64_t n) {
    reserve(m_length + n);
    const auto rowBytes = static_cast<std::size_t>(m_headDim) * sizeof(float);
    for (std::int64_t i = 0; i < n; ++i)
        for (int head = 0; head < m_kvHeads; ++head) {
            const std::int64_t source = (i * m_kvHeads + head) * m_headDim;
            const std::int64_t target = at(head, m_length + i);
            std::memcpy(m_keys.data() + target, keys + source, rowBytes);
            std::memcpy(m_values.data() + target, values + source, rowBytes);
        }
    m_length += n;
}

void KVCache::extend(std::int64_t n) {
    reserve(m_length + n);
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
        for (int head = 0; head < m_kvHeads; ++head)
            if (m_length > 0)
                std::memcpy(out + head * m_length * m_headDim, store->data() + at(head, 0),
                            static_cast<std::size_t>(m_length * m_headDim) * sizeof(float));
        arrays.push_back(std::move(array));
    }
    return arrays;
}

const float* KVCache::key(int head, std::int64_t position) const { return m_keys.data() + at(head, position); }

const float* KVCache::value(int head, std::int64_t position) const { return m_values.data() + at(head, position); }

float* KVCache::key(int head, std::int64_t position) { return m_keys.data() + at(head, position); }

float* KVCache::value(int head, std::int64_t position) { return m_values.data() + at(head, position); }

std::vector<std::int64_t> lengths(const KVCaches& caches) {
    std::vector<std::int64_t> noted;
    noted.reserve(caches.size());
    for (const auto& cache : caches) noted.push_back(cache.length());
    return noted;
}

void trimTo(KVCaches& caches, const std::vector<std::int64_t>& lengths) {
    for (std::size_t i = 0; i < caches.size() && i < lengths.size(); ++i)
        if (caches[i].length() > lengths[i]) caches[i].trim(caches[i].length() - lengths[i]);
}

}  // namespace quillora::ml
