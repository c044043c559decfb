#include "memory_bandwidth.h"

#include "ml/thread_pool.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>

namespace quillora::ml::bench {
namespace {

constexpr std::size_t kBytes = std::size_t(1) << 30;
constexpr int kPasses = 5;  // the best pass: a pass another process slowed says nothing of the memory

using Lanes = std::uint64_t __attribute__((vector_size(32)));

// Sums [begin, end) of the buffer with vector loads (256 bits where the machine has AVX2), as
// fast a read as the kernels could hope for.
__attribute__((target_clones("avx2", "default"))) std::uint64_t sumWords(const std::uint64_t* words, std::size_t begin,
                                                                         std::size_t end) {
    Lanes s0{}, s1{}, s2{}, s3{};
    std::size_t i = begin;
    for (; i + 16 <= end; i += 16) {
        Lanes v0, v1, v2, v3;
        std::memcpy(&v0, words + i, sizeof v0);
        std::memcpy(&v1, words + i + 4, sizeof v1);
        std::memcpy(&v2, words + i + 8, sizeof v2);
        std::memcpy(&v3, words + i + 12, sizeof v3);
        s0 += v0;
        s1 += v1;
        s2 += v2;
        s3 += v3;
    }
    const Lanes s = s0 + s1 + s2 + s3;
    std::uint64_t total = s[0] + s[1] + s[2] + s[3];
    for (; i < end; ++i) total += words[i];
    return total;
}

double measure() {
    using Clock = std::chrono::steady_clock;
    const std::size_t words = kBytes / sizeof(std::uint64_t);
    // Left uninitialised here and filled by the threads that read it, so that no single thread
    // first-touches the whole buffer.
    std::unique_ptr<std::uint64_t[]> buffer(new std::uint64_t[words]);
    auto& pool = ThreadPool::shared();
    pool.parallelFor(words, 1 << 16, [&](std::size_t b, std::size_t e) {
        for (std::size_t i = b; i < e; ++i) buffer[i] = i * 0x9e3779b97f4a7c15ull;
    });
    double best = 0.0;
    for (int pass = 0; pass < kPasses; ++pass) {
        std::atomic<std::uint64_t> total{0};
        const auto start = Clock::now();
        pool.parallelFor(words, 1 << 16,
                         [&](std::size_t b, std::size_t e) { total.fetch_add(sumWords(buffer.get(), b, e)); });
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        benchmark::DoNotOptimize(total.load());
        best = std::max(best, static_cast<double>(kBytes) / seconds / 1e9);
    }
    return best;
}

double g_best = 0.0;  // benchmarks run one at a time on the main thread

}  // namespace

double measureMemoryBandwidthGBps() {
    const double measured = measure();
    g_best = std::max(g_best, measured);
    return measured;
}

double memoryBandwidthGBps() {
    if (g_best == 0.0) measureMemoryBandwidthGBps();
    return g_best;
}

}  // namespace quillora::ml::bench
