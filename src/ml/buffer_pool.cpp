#include "ml/buffer_pool.h"

#include <malloc.h>

#include <cstdio>
#include <cstdlib>

namespace quillora::ml {
namespace {

constexpr std::size_t kAlignment = 64;

// Rounds requests so that buffers of nearby sizes are interchangeable.
std::size_t capacityFor(std::size_t bytes) {
    if (bytes <= 4096) return (bytes + kAlignment - 1) / kAlignment * kAlignment;
    return (bytes + 4095) / 4096 * 4096;
}

}  // namespace

BufferPool& BufferPool::shared() {
    // Never destroyed: a model's worker may still give buffers back while the process exits.
    static auto* pool = new BufferPool;
    return *pool;
}

BufferPool::~BufferPool() { clearCache(); }

void* BufferPool::allocate(std::size_t bytes) {
    const std::size_t capacity = capacityFor(bytes == 0 ? 1 : bytes);
    {
        std::lock_guard lock(m_mutex);
        // Exact capacity only: release() is told the requested size, not the one handed out.
        if (auto it = m_free.find(capacity); it != m_free.end()) {
            void* data = it->second;
            m_cached -= it->first;
            m_active += it->first;
            m_free.erase(it);
            return data;
        }
        m_active += capacity;
    }
    void* data = std::aligned_alloc(kAlignment, capacity);
    if (data == nullptr) {
        {
            std::lock_guard lock(m_mutex);
            trimTo(0);
        }
        data = std::aligned_alloc(kAlignment, capacity);
    }
    if (data == nullptr) {
        std::fprintf(stderr, "quillora: out of memory for a %zu-byte array\n", capacity);
        std::abort();
    }
    return data;
}

void BufferPool::release(void* data, std::size_t bytes) {
    if (data == nullptr) return;
    const std::size_t capacity = capacityFor(bytes == 0 ? 1 : bytes);
    std::lock_guard lock(m_mutex);
    m_active -= capacity;
    if (capacity > m_limit) {
        std::free(data);
        return;
    }
    trimTo(m_limit - capacity);
    m_free.emplace(capacity, data);
    m_cached += capacity;
}

void BufferPool::setCacheLimit(std::size_t bytes) {
    std::lock_guard lock(m_mutex);
    m_limit = bytes;
    trimTo(m_limit);
}

std::size_t BufferPool::cacheLimit() const {
    std::lock_guard lock(m_mutex);
    return m_limit;
}

void BufferPool::clearCache() {
    {
        std::lock_guard lock(m_mutex);
        trimTo(0);
    }
    malloc_trim(0);
}

std::size_t BufferPool::cachedBytes() const {
    std::lock_guard lock(m_mutex);
    return m_cached;
}

std::size_t BufferPool::activeBytes() const {
    std::lock_guard lock(m_mutex);
    return m_active;
}

void BufferPool::trimTo(std::size_t limit) {
    // Largest buffers go first: they hold the most memory and are the least likely to fit again.
    while (m_cached > limit && !m_free.empty()) {
        auto it = std::prev(m_free.end());
        m_cached -= it->first;
        std::free(it->second);
        m_free.erase(it);
    }
}

}  // namespace quillora::ml
