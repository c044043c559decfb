#include "memory_bandwidth.h"

#include "ml/thread_pool.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

namespace quillora::ml::bench {
namespace {

constexpr std::size_t kBytes = std::size_t(1) << 30;
constexpr int kPasses = 5; // the best pass: a pass another process slowed says nothing of the memory

double measure()
{
    using Clock = std::chrono::steady_clock;
    const std::size_t words = kBytes / sizeof(std::uint64_t);
    // Left uninitialised here and filled by the threads that read it, so that no single thread
    // first-touches the whole buffer.
    std::unique_ptr<std::uint64_t[]> buffer(new std::uint64_t[words]);
    auto& pool = ThreadPool::shared();
    pool.parallelFor(words, 1 << 16, [&](std::size_t b, std::size_t e) {
        for (std::size_t i = b; i < e; ++i)
            buffer[i] = i * 0x9e3779b97f4a7c15ull;
    });
    double best = 0.0;
    for (int pass = 0; pass < kPasses; ++pass) {
        std::atomic<std::uint64_t> total{0};
        const auto start = Clock::now();
        pool.parallelFor(words, 1 << 16, [&](std::size_t b, std::size_t e) {
            std::uint64_t s0 = 0, s1 = 0, s2 = 0, s3 = 0;
            std::size_t i = b;
            for (; i + 4 <= e; i += 4) {
                s0 += buffer[i];
                s1 += buffer[i + 1];
                s2 += buffer[i + 2];
                s3 += buffer[i + 3];
            }
            for (; i < e; ++i)
                s0 += buffer[i];
            total.fetch_add(s0 + s1 + s2 + s3);
        });
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        benchmark::DoNotOptimize(total.load());
        best = std::max(best, static_cast<double>(kBytes) / seconds / 1e9);
    }
    return best;
}

double g_best = 0.0; // benchmarks run one at a time on the main thread

} // namespace

double measureMemoryBandwidthGBps()
{
    const double measured = measure();
    g_best = std::max(g_best, measured);
    return measured;
}

double memoryBandwidthGBps()
{
    if (g_best == 0.0)
        measureMemoryBandwidthGBps();
    return g_best;
}

} // namespace quillora::ml::bench
