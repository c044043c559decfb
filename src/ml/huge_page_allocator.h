#pragma once

#include <cstddef>
#include <new>

namespace quillora::ml {

// At least `bytes` bytes, 64-byte aligned; a block of 2 MiB or more starts on a 2 MiB boundary
// and asks the kernel for huge pages. Throws std::bad_alloc when memory is exhausted.
void* allocateHugePageBlock(std::size_t bytes);
void freeHugePageBlock(void* block) noexcept;

// For large buffers that every decode step streams from memory whole (the KV caches): on 4 KiB
// pages the hardware prefetchers stop at every page, and on 2 MiB pages they run on.
template <class T>
class HugePageAllocator {
public:
    using value_type = T;

    HugePageAllocator() noexcept = default;
    template <class U>
    HugePageAllocator(const HugePageAllocator<U>& /*other*/) noexcept {}

    T* allocate(std::size_t n) { return static_cast<T*>(allocateHugePageBlock(n * sizeof(T))); }
    void deallocate(T* block, std::size_t /*n*/) noexcept { freeHugePageBlock(block); }

    template <class U>
    bool operator==(const HugePageAllocator<U>& /*other*/) const noexcept {
        return true;
    }
};

}  // namespace quillora::ml
