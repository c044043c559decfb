#include "compute_peak.h"

#include "ml/thread_pool.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>

namespace quillora::ml::bench {
namespace {

constexpr std::int64_t kLoops = 200'000;
// Pieces of work per pool thread: many small ones, so that no thread waits for one that took two.
constexpr std::size_t kPiecesPerThread = 16;
constexpr int kChains = 12;  // more than latency × throughput, so the chains never wait

#define QUILLORA_TWELVE(F) F(0) F(1) F(2) F(3) F(4) F(5) F(6) F(7) F(8) F(9) F(10) F(11)
#define QUILLORA_YMM(i) "vfmadd231ps %%ymm12, %%ymm13, %%ymm" #i "\n"
#define QUILLORA_ZMM(i) "vfmadd231ps %%zmm12, %%zmm13, %%zmm" #i "\n"
// Zeros in every register first: no denormal or NaN can slow a chain (the VEX form clears the
// upper lanes of the 512-bit registers too).
#define QUILLORA_ZERO(i) "vxorps %%ymm" #i ", %%ymm" #i ", %%ymm" #i "\n"
#define QUILLORA_ZEROS QUILLORA_TWELVE(QUILLORA_ZERO) QUILLORA_ZERO(12) QUILLORA_ZERO(13)

// Multiply-adds run by one piece: kChains independent chains on registers alone (the values
// do not matter for speed).
std::int64_t avx2Chains() {
    asm volatile(QUILLORA_ZEROS "mov %0, %%rcx\n1:\n" QUILLORA_TWELVE(QUILLORA_YMM) "dec %%rcx\njnz 1b\nvzeroupper\n"
                 :
                 : "r"(kLoops)
                 : "rcx", "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10",
                   "xmm11", "xmm12", "xmm13", "cc");
    return kLoops * kChains * 8;
}

std::int64_t avx512Chains() {
    asm volatile(QUILLORA_ZEROS "mov %0, %%rcx\n1:\n" QUILLORA_TWELVE(QUILLORA_ZMM) "dec %%rcx\njnz 1b\nvzeroupper\n"
                 :
                 : "r"(kLoops)
                 : "rcx", "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10",
                   "xmm11", "xmm12", "xmm13", "cc");
    return kLoops * kChains * 16;
}

}  // namespace

double measureFloatPeakGflops(PeakVectors vectors, bool oneThread) {
    const bool avx512 = vectors == PeakVectors::widest && __builtin_cpu_supports("avx512f");
    if (!avx512 && !(__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"))) return 0.0;
    auto& pool = ThreadPool::shared();
    double best = 0.0;
    for (int run = 0; run < 3; ++run) {
        std::atomic<std::int64_t> multiplyAdds{0};
        const auto piece = [&](std::size_t begin, std::size_t end) {
            for (std::size_t i = begin; i < end; ++i) multiplyAdds += avx512 ? avx512Chains() : avx2Chains();
        };
        const auto start = std::chrono::steady_clock::now();
        if (oneThread)
            piece(0, kPiecesPerThread);
        else
            pool.parallelFor(pool.size() * kPiecesPerThread, 1, piece);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        best = std::max(best, 2.0 * static_cast<double>(multiplyAdds.load()) / seconds * 1e-9);
    }
    return best;
}

}  // namespace quillora::ml::bench
