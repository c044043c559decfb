#pragma once

#include "ml/blas_product.h"

#include <cstdint>
#include <functional>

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

}  // namespace quillora::ml
