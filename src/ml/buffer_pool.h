#pragma once

#include <cstddef>
#include <map>
#include <mutex>

namespace quillora::ml {

// Keeps freed array buffers for reuse, up to a byte limit; clearing hands them back to the system.
class BufferPool {
public:
    static BufferPool& shared();

    BufferPool() = default;
    ~BufferPool();
    BufferPool(const BufferPool&) = delete;
    BufferPool& operator=(const BufferPool&) = delete;

    // At least `bytes` bytes, 64-byte aligned; never null (aborts when memory is exhausted).
    void* allocate(std::size_t bytes);
    // Gives back a buffer from allocate() with the same size.
    void release(void* data, std::size_t bytes);

    void setCacheLimit(std::size_t bytes);
    [[nodiscard]] std::size_t cacheLimit() const;
    // Frees every cached buffer.
    void clearCache();
    [[nodiscard]] std::size_t cachedBytes() const;
    [[nodiscard]] std::size_t activeBytes() const;

private:
    void trimTo(std::size_t limit);  // with m_mutex held

    mutable std::mutex m_mutex;
    std::multimap<std::size_t, void*> m_free;  // capacity → buffer
    std::size_t m_cached = 0;
    std::size_t m_active = 0;
    std::size_t m_limit = std::size_t(1) << 30;
};

}  // namespace quillora::ml
