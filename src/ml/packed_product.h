#pragma once

#include "ml/blas_product.h"

#include <cstdint>
#include <functional>

namespace quillora::ml {

// Weight rows [rowBegin, rowEnd) (at most 16) as f32 [rows, k]: either written to `buffer`, which
// holds 16 rows, and returned, or the weight's own rows.
using WeightRows = std::function<const float*(std::int64_t rowBegin, std::int64_t rowEnd, float* buffer)>;

// c [m, n] (rows ldc apart) = a [m, k] · wᵀ for weight rows w [n, k], or c + a · wᵀ, on the packed
// kernel (needs kernels::has_float_products()): the inputs packed once for all threads of
// ThreadPool::shared(), then each thread packs its own tiles of weight rows and multiplies every
// input row with them.
// Whether packedProduct runs here: the CPU has AVX-512 or AVX2 and no test has switched it off to
// check the BLAS path that CPUs without them take.
bool packedProducts();
void setPackedProductsForTest(bool enabled);

void packedProduct(const float* a, std::int64_t m, std::int64_t k, std::int64_t n, float* c, std::int64_t ldc,
                   Accumulate accumulate, const WeightRows& rows);

}  // namespace quillora::ml
