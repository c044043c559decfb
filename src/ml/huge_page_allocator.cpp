#include "ml/huge_page_allocator.h"

#include <sys/mman.h>

#include <cstdlib>
#include <limits>

namespace quillora::ml {

namespace {
constexpr std::size_t kHugePage = std::size_t(2) << 20;
constexpr std::size_t kLine = 64;

std::size_t roundUp(std::size_t bytes, std::size_t unit) { return (bytes + unit - 1) / unit * unit; }
}  // namespace

void* allocateHugePageBlock(std::size_t bytes) {
    const bool huge = bytes >= kHugePage;
    const std::size_t unit = huge ? kHugePage : kLine;
    if (bytes > std::numeric_limits<std::size_t>::max() - unit) throw std::bad_alloc();
    const std::size_t size = roundUp(bytes == 0 ? 1 : bytes, unit);
    void* block = std::aligned_alloc(unit, size);
    if (block == nullptr) throw std::bad_alloc();
    // Only a hint: where the kernel has no huge page to give, the block keeps small pages.
    if (huge) (void)madvise(block, size, MADV_HUGEPAGE);
    return block;
}

void freeHugePageBlock(void* block) noexcept { std::free(block); }

}  // namespace quillora::ml
