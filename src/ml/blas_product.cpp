#include "ml/blas_product.h"

#include "ml/kernels/kernels.h"
#include "ml/packed_product.h"
#include "ml/thread_pool.h"

#include <cblas.h>

#include <algorithm>

namespace quillora::ml {
namespace {

// Products below this many multiply-adds take a few microseconds: handing them to the pool would
// cost more than it saves.
constexpr std::int64_t kParallelWork = std::int64_t(1) << 18;
// Fewest output columns of one block: narrower blocks repack the left side too often for what
// they compute. Block edges fall on multiples of the BLAS kernels' width.
constexpr std::int64_t kColumnGrain = 64;
constexpr std::int64_t kColumnAlignment = 16;
// Fewest rows of one block when the columns alone give too few blocks.
constexpr std::int64_t kRowGrain = 32;
// Blocks per thread, so that threads that start late or lose their core even out.
constexpr std::int64_t kBlocksPerThread = 3;

// Our pool runs the threads; BLAS's own would spin between products and fight it for the cores.
void useSingleThreadedBlas() {
    static const bool once = [] {
        openblas_set_num_threads(1);
        return true;
    }();
    (void)once;
}

}  // namespace

namespace {

void sgemm(CBLAS_TRANSPOSE transposeB, const float* a, const float* b, std::int64_t ldb, float* c, std::int64_t m,
           std::int64_t n, std::int64_t k, std::int64_t ldc, Accumulate accumulate) {
    cblas_sgemm(CblasRowMajor, CblasNoTrans, transposeB, static_cast<int>(m), static_cast<int>(n), static_cast<int>(k),
                1.0f, a, static_cast<int>(std::max<std::int64_t>(1, k)), b,
                static_cast<int>(std::max<std::int64_t>(1, ldb)), accumulate == Accumulate::yes ? 1.0f : 0.0f, c,
                static_cast<int>(ldc));
}

// Splits c into row × column blocks and calls block(rowBegin, rowEnd, columnBegin, columnEnd) on
// the pool for each.
template <typename Block>
void forBlocks(std::int64_t m, std::int64_t n, std::int64_t k, Block&& block) {
    if (m == 0 || n == 0) return;
    auto& pool = ThreadPool::shared();
    const auto threads = static_cast<std::int64_t>(pool.size());
    if (threads == 1 || m * n * k < kParallelWork) {
        block(0, m, 0, n);
        return;
    }
    // Blocks in a multiple of a few per thread, so that all threads finish together: as many
    // column parts as fit (a divisor of that count), rows split to make up the rest.
    const std::int64_t wanted = threads * kBlocksPerThread;
    std::int64_t columnParts = std::max<std::int64_t>(1, std::min(wanted, n / kColumnGrain));
    while (wanted % columnParts != 0) --columnParts;
    const std::int64_t rowParts =
        std::clamp<std::int64_t>(wanted / columnParts, 1, std::max<std::int64_t>(1, m / kRowGrain));
    const auto column = [&](std::int64_t j) {
        return j == columnParts ? n : j * n / columnParts / kColumnAlignment * kColumnAlignment;
    };
    const auto row = [&](std::int64_t i) { return i * m / rowParts; };
    pool.parallelFor(static_cast<std::size_t>(rowParts * columnParts), 1, [&](std::size_t begin, std::size_t end) {
        for (auto b = static_cast<std::int64_t>(begin); b < static_cast<std::int64_t>(end); ++b) {
            const std::int64_t i = b / columnParts;
            const std::int64_t j = b % columnParts;
            if (column(j + 1) > column(j) && row(i + 1) > row(i)) block(row(i), row(i + 1), column(j), column(j + 1));
        }
    });
}

}  // namespace

void productTransposed(const float* a, const float* b, float* c, std::int64_t m, std::int64_t n, std::int64_t k,
                       std::int64_t ldc, Accumulate accumulate) {
    if (packedProducts() && kernels::has_full_block_float_products() && m * n * k >= kParallelWork) {
        const PackWeightRows pack = [&](std::int64_t r0, std::int64_t count, std::int64_t first, float* packed,
                                        float*) { kernels::pack_weights_f32(b + r0 * k, count, k, first, packed); };
        packedProduct(a, m, k, n, c, ldc, accumulate, pack);
        return;
    }
    useSingleThreadedBlas();
    forBlocks(m, n, k, [&](std::int64_t r0, std::int64_t r1, std::int64_t c0, std::int64_t c1) {
        sgemm(CblasTrans, a + r0 * k, b + c0 * k, k, c + r0 * ldc + c0, r1 - r0, c1 - c0, k, ldc, accumulate);
    });
}

void product(const float* a, const float* b, float* c, std::int64_t m, std::int64_t n, std::int64_t k, std::int64_t ldc,
             Accumulate accumulate) {
    useSingleThreadedBlas();
    forBlocks(m, n, k, [&](std::int64_t r0, std::int64_t r1, std::int64_t c0, std::int64_t c1) {
        sgemm(CblasNoTrans, a + r0 * k, b + c0, n, c + r0 * ldc + c0, r1 - r0, c1 - c0, k, ldc, accumulate);
    });
}

void productTransposedHere(const float* a, const float* b, float* c, std::int64_t m, std::int64_t n, std::int64_t k,
                           std::int64_t ldc, Accumulate accumulate) {
    useSingleThreadedBlas();
    if (m > 0 && n > 0) sgemm(CblasTrans, a, b, k, c, m, n, k, ldc, accumulate);
}

}  // namespace quillora::ml
