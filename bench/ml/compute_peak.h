#pragma once

namespace quillora::ml::bench {

enum class PeakVectors { widest, avx2 };

// This machine's f32 multiply-add peak in GFLOP/s on the shared thread pool, or on the calling
// thread alone with `oneThread`: independent chains of fused multiply-adds on registers alone, in
// the widest vectors the CPU has (AVX-512 or AVX2 with FMA; 0 without either) or in AVX2's, for
// kernels held to AVX2. The best of a few runs.
double measureFloatPeakGflops(PeakVectors vectors = PeakVectors::widest, bool oneThread = false);

}  // namespace quillora::ml::bench
