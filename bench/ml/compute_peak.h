#pragma once

namespace quillora::ml::bench {

// This machine's f32 multiply-add peak in GFLOP/s on the shared thread pool: every pool thread
// runs independent chains of fused multiply-adds on registers alone, in the widest vectors the
// CPU has (AVX-512 or AVX2 with FMA; 0 without either). The best of a few runs.
double measureFloatPeakGflops();

}  // namespace quillora::ml::bench
