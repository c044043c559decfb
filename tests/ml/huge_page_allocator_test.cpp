#include "ml/huge_page_allocator.h"

#include "ml/decoder/kv_cache.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

namespace quillora::ml {
namespace {

constexpr std::size_t kHugePage = std::size_t(2) << 20;

TEST(HugePageAllocator, PutsBlocksOfAHugePageOrMoreOnHugePageBoundaries) {
    struct Case {
        std::size_t bytes;
        std::size_t alignment;
    };
    for (const Case c : {Case{0, 64}, Case{1, 64}, Case{kHugePage - 1, 64}, Case{kHugePage, kHugePage},
                         Case{3 * kHugePage + 5, kHugePage}}) {
        void* block = allocateHugePageBlock(c.bytes);
        ASSERT_NE(block, nullptr) << c.bytes;
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % c.alignment, 0u) << c.bytes;
        std::memset(block, 0x5a, c.bytes);  // every byte asked for is there to write
        freeHugePageBlock(block);
    }
}

TEST(HugePageAllocator, ASizeNearTheLimitOfTheAddressSpaceFailsInsteadOfWrapping) {
    EXPECT_THROW((void)allocateHugePageBlock(std::numeric_limits<std::size_t>::max() - 5), std::bad_alloc);
}

TEST(HugePageAllocator, ACacheGrownOntoHugePagesKeepsWhatItHeld) {
    // 8 heads of 128: the first store of 256 positions is 1 MiB, the grown one of 1024 is 4 MiB.
    constexpr int kHeads = 8;
    constexpr std::int64_t kDim = 128;
    constexpr std::int64_t kPositions = 700;
    KVCache cache(kHeads, kDim);
    std::vector<float> keys(kHeads * kDim), values(keys.size());
    for (std::int64_t p = 0; p < kPositions; ++p) {
        for (std::size_t i = 0; i < keys.size(); ++i) {
            keys[i] = static_cast<float>(p * 10000 + static_cast<std::int64_t>(i));
            values[i] = -keys[i];
        }
        cache.append(keys.data(), values.data(), 1);
    }
    ASSERT_EQ(cache.length(), kPositions);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(cache.key(0, 0)) % kHugePage, 0u);
    for (std::int64_t p : {std::int64_t{0}, std::int64_t{255}, std::int64_t{256}, kPositions - 1})
        for (int head : {0, kHeads - 1}) {
            const float expected = static_cast<float>(p * 10000 + head * kDim + 3);
            EXPECT_EQ(cache.key(head, p)[3], expected) << p << " " << head;
            EXPECT_EQ(cache.value(head, p)[3], -expected) << p << " " << head;
        }
}

}  // namespace
}  // namespace quillora::ml
