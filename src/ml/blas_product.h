#pragma once

#include <cstdint>

namespace quillora::ml {

// Row-major f32 matrix products for many rows. Each thread of ThreadPool::shared() runs a
// single-threaded BLAS call on its own block of the output; BLAS's own threads are switched off,
// so that only one set of threads competes for the cores. Where the CPU has AVX-512, large
// productTransposed calls take the packed kernel instead (packed_product.h), which is faster than
// BLAS's kernels for these shapes.

enum class Accumulate : bool { no, yes };

// c [m, n] (rows ldc apart) = a [m, k] · bᵀ for b [n, k]; with Accumulate::yes, c + a · bᵀ.
void productTransposed(const float* a, const float* b, float* c, std::int64_t m, std::int64_t n, std::int64_t k,
                       std::int64_t ldc, Accumulate accumulate = Accumulate::no);
// c [m, n] (rows ldc apart) = a [m, k] · b for b [k, n]; with Accumulate::yes, c + a · b.
void product(const float* a, const float* b, float* c, std::int64_t m, std::int64_t n, std::int64_t k, std::int64_t ldc,
             Accumulate accumulate = Accumulate::no);
// productTransposed on the calling thread alone, for a pool worker that owns one block of a
// larger product.
void productTransposedHere(const float* a, const float* b, float* c, std::int64_t m, std::int64_t n, std::int64_t k,
                           std::int64_t ldc, Accumulate accumulate = Accumulate::no);

}  // namespace quillora::ml
