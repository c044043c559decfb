#pragma once

#include <cstdint>

namespace quillora::ml {

// Row-major f32 matrix products for many rows. Each thread of ThreadPool::shared() runs a
// single-threaded BLAS call on its own block of the output; BLAS's own threads are switched off,
// so that only one set of threads competes for the cores.

enum class Accumulate : bool { no, yes };

// c [m, n] (rows ldc apart) = a [m, k] · bᵀ for b [n, k]; with Accumulate::yes, c + a · bᵀ.
void productTransposed(const float* a, const float* b, float* c, std::int64_t m, std::int64_t n, std::int64_t k,
                       std::int64_t ldc, Accumulate accumulate = Accumulate::no);
// c [m, n] (rows ldc apart) = a [m, k] · b for b [k, n]; with Accumulate::yes, c + a · b.
void product(const float* a, const float* b, float* c, std::int64_t m, std::int64_t n, std::int64_t k,
             std::int64_t ldc, Accumulate accumulate = Accumulate::no);
// Whether BLAS's f32 kernels on this machine use AVX-512 (its choice follows the CPU and
// OPENBLAS_CORETYPE).
bool blasUsesAvx512();
// productTransposed on the calling thread alone, for a pool worker that owns one block of a
// larger product.
void productTransposedHere(const float* a, const float* b, float* c, std::int64_t m, std::int64_t n,
                           std::int64_t k, std::int64_t ldc, Accumulate accumulate = Accumulate::no);

} // namespace quillora::ml
