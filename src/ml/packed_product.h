#pragma once

#include "ml/blas_product.h"

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace quillora::ml {

// Packs weight rows [rowBegin, rowBegin + count) (1 to 16) as rows [first, first + count) of the
// packed tile `packed`, as kernels::pack_weights_f32 does; `buffer` holds 16 f32 rows of k for
// weights that need writing as f32 first.
using PackWeightRows =
    std::function<void(std::int64_t rowBegin, std::int64_t count, std::int64_t first, float* packed, float* buffer)>;

// c [m, n] (rows ldc apart) = a [m, k] · wᵀ for weight rows w [n, k], or c + a · wᵀ, on the packed
// kernel (needs kernels::has_float_products()): the inputs packed once for all threads of
// ThreadPool::shared(), then each thread packs its own tiles of weight rows and multiplies every
// input row with them.
// Whether packedProduct runs here: the CPU has AVX-512 or AVX2 and no test has switched it off to
// check the BLAS path that CPUs without them take.
bool packedProducts();
void setPackedProductsForTest(bool enabled);

// With `bias`, bias[j] is then added to column j of every row, each tile's while it is in cache.
void packedProduct(const float* a, std::int64_t m, std::int64_t k, std::int64_t n, float* c, std::int64_t ldc,
                   Accumulate accumulate, const PackWeightRows& pack, const float* bias = nullptr);

// One product of a pass: c = a · wᵀ (+ bias) for the weight rows `pack` packs. With `rows`, the
// weight's rows lie there `rowBytes` apart, and each tile's are fetched while the one before it
// is multiplied.
struct PackedOutput {
    float* c;
    PackWeightRows pack;
    const float* bias = nullptr;
    const void* rows = nullptr;
    std::int64_t rowBytes = 0;
};
// Products over the same n weight rows, outputs ldc apart: a thread takes each tile of rows
// through all of them, then calls done(r0, r1) while those columns are in its cache.
struct PackedPart {
    std::int64_t n = 0;
    std::int64_t ldc = 0;
    std::vector<PackedOutput> outputs;
    std::function<void(std::int64_t r0, std::int64_t r1)> done;
};
// The parts' products with one input, packed once, in one pass of the pool: the threads meet
// twice for all of them instead of twice per product and once more per step after one. Each
// output's tiles and sums are packedProduct's.
void packedPass(const float* a, std::int64_t m, std::int64_t k, std::span<const PackedPart> parts,
                Accumulate accumulate);

}  // namespace quillora::ml
