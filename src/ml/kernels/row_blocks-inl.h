// The row loop of the matrix-vector kernels, included once per SIMD target.

#if defined(QUILLORA_ML_KERNELS_ROW_BLOCKS_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef QUILLORA_ML_KERNELS_ROW_BLOCKS_INL_H_
#undef QUILLORA_ML_KERNELS_ROW_BLOCKS_INL_H_
#else
#define QUILLORA_ML_KERNELS_ROW_BLOCKS_INL_H_
#endif

#include <hwy/highway.h>

#include <cstdint>

HWY_BEFORE_NAMESPACE();
namespace quillora::ml::kernels {
namespace HWY_NAMESPACE {

// Rows go in blocks of kBlock (kRowBlock unless a kernel picks another); block.template
// operator()<n>(r) handles rows [r, r + n), the leftovers one by one. One row at a time: each
// thread then reads its rows as one stream, which the prefetchers follow best, and a decode step
// streams its weights faster than with four rows side by side sharing each input load (the inputs
// come from the first-level cache either way).
inline constexpr int kRowBlock = 1;

// How far ahead in its stream of rows a thread prefetches its weights, one row at a time. Measured
// in one process with the distances taking turns, product by product: 4 KB ahead streamed
// 2560×9728 4-bit weights 7–10 % faster than four rows (20 KB) ahead on 8 threads and 2 cores, and
// no shape was slower; 8 KB and more were slower, and without prefetching products were 30 % slower.
inline constexpr std::int64_t kPrefetchBytes = 4096;

// Asks for a line of weights that a pass reads once, with the non-temporal hint, which leaves more
// of the caches to what a step reads again. Measured in one process with the hints taking turns
// step by step, on an AMD EPYC of the Zen 2 generation (AVX2): decode steps of the 4-bit 4B model
// and the 8-bit speech decoder ran 3–5 % faster on 15 threads and 2.5–3 % on 8, at contexts 0 and
// 1000, and 0.5–2 % on 2 cores. The checking passes' kernel, which reads each line for several
// inputs, was no faster with it (4 and 8 rows) and keeps the ordinary hint.
HWY_INLINE void PrefetchOnce(const void* line) { __builtin_prefetch(line, 0, 0); }

// The bytes from a block's row to where it prefetches: kPrefetchBytes on in the stream for one row
// at a time; the same rows two blocks on for several rows side by side (four rows of 2560 4-bit
// steps ahead, the best of the distances tried for them).
template <int kRows>
constexpr std::int64_t PrefetchAhead(std::int64_t rowBytes) {
    return kRows == 1 ? kPrefetchBytes : 2 * kRows * rowBytes;
}

template <int kBlock = kRowBlock, class Block>
HWY_INLINE void ForRowBlocks(std::int64_t rowBegin, std::int64_t rowEnd, Block&& block) {
    std::int64_t r = rowBegin;
    for (; r + kBlock <= rowEnd; r += kBlock) block.template operator()<kBlock>(r);
    for (; r < rowEnd; ++r) block.template operator()<1>(r);
}

}  // namespace HWY_NAMESPACE
}  // namespace quillora::ml::kernels
HWY_AFTER_NAMESPACE();

#endif
