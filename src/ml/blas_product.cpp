#include "ml/blas_product.h"

#include "ml/thread_pool.h"

#include <cblas.h>

#include <algorithm>

namespace quillora::ml {
namespace {

// Products below this many multiply-adds take a few microseconds: handing them to the pool would
// cost more than it saves.
constexpr std::int64_t kParallelWork = std::int64_t(1) << 18;
// Output columns of one block, a multiple of the BLAS kernels' widths: narrower blocks repack the
// left side too often for what they compute.
constexpr std::int64_t kColumnGrain = 64;
// Fewest rows of one block when the columns alone give too few blocks.
constexpr std::int64_t kRowGrain = 32;
// Blocks per thread, so that threads that start late or lose their core even out.
constexpr std::int64_t kBlocksPerThread = 3;

// Our pool runs the threads; BLAS's own would spin between products and fight it for the cores.
void useSingleThreadedBlas()
{
    static const bool once = [] {
        openblas_set_num_threads(1);
        return true;
    }();
    (void)once;
}

void sgemm(CBLAS_TRANSPOSE transposeB, const float* a, const float* b, std::int64_t ldb, float* c, std::int64_t m,
           std::int64_t n, std::int64_t k, std::int64_t ldc, Accumulate accumulate)
{
    cblas_sgemm(CblasRowMajor, CblasNoTrans, transposeB, static_cast<int>(m), static_cast<int>(n),
                static_cast<int>(k), 1.0f, a, static_cast<int>(std::max<std::int64_t>(1, k)), b,
                static_cast<int>(std::max<std::int64_t>(1, ldb)),
                accumulate == Accumulate::yes ? 1.0f : 0.0f, c, static_cast<int>(ldc));
}

// Splits c into row × column blocks and calls block(rowBegin, rowEnd, columnBegin, columnEnd) on
// the pool for each.
template <typename Block>
void forBlocks(std::int64_t m, std::int64_t n, std::int64_t k, Block&& block)
{
    if (m == 0 || n == 0)
        return;
    auto& pool = ThreadPool::shared();
    const auto threads = static_cast<std::int64_t>(pool.size());
    if (threads == 1 || m * n * k < kParallelWork) {
        block(0, m, 0, n);
        return;
    }
    const std::int64_t wanted = threads * kBlocksPerThread;
    const std::int64_t columnBlock
        = std::min(n, std::max(kColumnGrain, (n + wanted - 1) / wanted + kColumnGrain - 1) / kColumnGrain * kColumnGrain);
    const std::int64_t columnBlocks = (n + columnBlock - 1) / columnBlock;
    const std::int64_t rowBlocks
        = std::clamp<std::int64_t>((wanted + columnBlocks - 1) / columnBlocks, 1, std::max<std::int64_t>(1, m / kRowGrain));
    const std::int64_t rowBlock = (m + rowBlocks - 1) / rowBlocks;
    const std::int64_t blocks = ((m + rowBlock - 1) / rowBlock) * columnBlocks;
    pool.parallelFor(static_cast<std::size_t>(blocks), 1, [&](std::size_t begin, std::size_t end) {
        for (auto i = static_cast<std::int64_t>(begin); i < static_cast<std::int64_t>(end); ++i) {
            const std::int64_t r0 = i / columnBlocks * rowBlock;
            const std::int64_t c0 = i % columnBlocks * columnBlock;
            block(r0, std::min(m, r0 + rowBlock), c0, std::min(n, c0 + columnBlock));
        }
    });
}

} // namespace

void productTransposed(const float* a, const float* b, float* c, std::int64_t m, std::int64_t n, std::int64_t k,
                       std::int64_t ldc, Accumulate accumulate)
{
    useSingleThreadedBlas();
    forBlocks(m, n, k, [&](std::int64_t r0, std::int64_t r1, std::int64_t c0, std::int64_t c1) {
        sgemm(CblasTrans, a + r0 * k, b + c0 * k, k, c + r0 * ldc + c0, r1 - r0, c1 - c0, k, ldc, accumulate);
    });
}

void product(const float* a, const float* b, float* c, std::int64_t m, std::int64_t n, std::int64_t k,
             std::int64_t ldc, Accumulate accumulate)
{
    useSingleThreadedBlas();
    forBlocks(m, n, k, [&](std::int64_t r0, std::int64_t r1, std::int64_t c0, std::int64_t c1) {
        sgemm(CblasNoTrans, a + r0 * k, b + c0, n, c + r0 * ldc + c0, r1 - r0, c1 - c0, k, ldc, accumulate);
    });
}

void productTransposedHere(const float* a, const float* b, float* c, std::int64_t m, std::int64_t n,
                           std::int64_t k, std::int64_t ldc, Accumulate accumulate)
{
    useSingleThreadedBlas();
    if (m > 0 && n > 0)
        sgemm(CblasTrans, a, b, k, c, m, n, k, ldc, accumulate);
}

} // namespace quillora::ml
