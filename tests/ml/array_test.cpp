#include "ml/array.h"

#include "child_process.h"
#include "ml/buffer_pool.h"
#include "ml/ops.h"
#include "ml/thread_pool.h"
#include "test_data.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <numeric>
#include <thread>

namespace quillora::ml {
namespace {

// f32 results of reductions against the formulas in double.
constexpr double kLogSumExpError = 1e-5;
constexpr float kProbabilitySumError = 1e-6f;
constexpr double kProbabilityError = 1e-6;
// About a float step at 1000.
constexpr double kLargeLogSumExpError = 1e-3;

TEST(Array, BuildsFromTokensAndIndexesLeadingAxes) {
    const Array tokens = Array::fromTokens(std::vector<std::int32_t>{5, 6, 7});
    EXPECT_EQ(tokens.dtype(), Dtype::i32);
    const Array batch = tokens.expandDims(0);
    EXPECT_EQ(batch.shape(), (Shape{1, 3}));
    EXPECT_EQ(batch.at({0, -1}).item<std::int32_t>(), 7);

    std::vector<float> values(2 * 3 * 4);
    std::iota(values.begin(), values.end(), 0.0f);
    const Array logits = Array::fromFloats(values, {2, 3, 4});
    const Array row = logits.at({1, -1});
    EXPECT_EQ(row.shape(), (Shape{4}));
    EXPECT_EQ(row.toFloats(), (std::vector<float>{20, 21, 22, 23}));
    EXPECT_EQ(logits[0][1].toFloats(), (std::vector<float>{4, 5, 6, 7}));
    EXPECT_EQ(logits[1].slice(1, 3).shape(), (Shape{2, 4}));
    EXPECT_EQ(logits[1].slice(1, 3).toFloats()[0], 16.0f);
    EXPECT_EQ(transpose(logits[0]).toFloats(), (std::vector<float>{0, 4, 8, 1, 5, 9, 2, 6, 10, 3, 7, 11}));
}

TEST(Array, ConvertsBetweenTypesWithRoundToNearestEven) {
    struct Case {
        float value;
        float asHalf;
        float asBrain;
    };
    const Case cases[] = {
        {1.0f, 1.0f, 1.0f},
        {-2.5f, -2.5f, -2.5f},
        {1.0f + 0x1p-11f, 1.0f, 1.0f},                // a tie in half rounds to even
        {1.0f + 3 * 0x1p-11f, 1.0f + 0x1p-9f, 1.0f},  // a tie rounding up
        {65504.0f, 65504.0f, 65536.0f},               // the largest half
        {70000.0f, INFINITY, 70144.0f},               // past it: infinity
        {0x1p-24f, 0x1p-24f, 0x1p-24f},               // the smallest half subnormal
        {3 * 0x1p-25f, 0x1p-23f, 3 * 0x1p-25f},       // a subnormal tie rounds to even
        {1.0f / 3.0f, 0.333251953125f, 0.333984375f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        const Array a = Array::fromFloats(std::vector<float>{c.value}, {1});
        EXPECT_EQ(a.astype(Dtype::f16).item<float>(), c.asHalf);
        EXPECT_EQ(a.astype(Dtype::bf16).item<float>(), c.asBrain);
        EXPECT_EQ(a.astype(Dtype::i32).astype(Dtype::f32).item<float>(),
                  std::trunc(c.value == INFINITY ? 0 : c.value) + 0.0f);
    }
    EXPECT_TRUE(std::isnan(Array::scalar(NAN).astype(Dtype::f16).item<float>()));
    EXPECT_TRUE(std::isnan(Array::scalar(NAN).astype(Dtype::bf16).item<float>()));
}

TEST(Ops, ReduceOverTheLastAxis) {
    const Array a = Array::fromFloats(std::vector<float>{1, 3, 3, -1, /**/ -5, -4, -6, -4}, {2, 4});
    EXPECT_EQ(argmax(a).toInts(), (std::vector<std::int32_t>{1, 1}));  // the first of equal maxima
    EXPECT_EQ(max(a).toFloats(), (std::vector<float>{3, -4}));
    EXPECT_EQ(mean(a).toFloats(), (std::vector<float>{1.5f, -4.75f}));
    const auto lse = logSumExp(a).toFloats();
    EXPECT_NEAR(lse[0], std::log(std::exp(1.0) + 2 * std::exp(3.0) + std::exp(-1.0)), kLogSumExpError);
    const auto p = softmax(a).toFloats();
    EXPECT_NEAR(p[0] + p[1] + p[2] + p[3], 1.0f, kProbabilitySumError);
    EXPECT_NEAR(p[1], std::exp(3.0 - lse[0]), kProbabilityError);
    EXPECT_EQ(argmax(a.astype(Dtype::bf16)).toInts(), (std::vector<std::int32_t>{1, 1}));
}

TEST(Ops, SoftmaxAndLogSumExpStayFiniteForLargeLogits) {
    const Array a = Array::fromFloats(std::vector<float>{1000.0f, 999.0f, -1000.0f}, {3});
    const auto p = softmax(a).toFloats();
    EXPECT_NEAR(p[0], 1.0 / (1.0 + std::exp(-1.0)), kProbabilityError);
    EXPECT_EQ(p[2], 0.0f);
    EXPECT_NEAR(logSumExp(a).item<float>(), 1000.0 + std::log1p(std::exp(-1.0)), kLargeLogSumExpError);
}

TEST(Ops, GatherPicksEntriesOfTheLastAxisAndSoftmaxRunsOverJustThose) {
    const Array row = Array::fromFloats(std::vector<float>{0.5f, 2.0f, -1.0f, 4.0f}, {1, 4}, Dtype::bf16);
    const Array picked = gather(row, std::vector<std::int32_t>{3, 1, -4});
    EXPECT_EQ(picked.shape(), (Shape{1, 3}));
    EXPECT_EQ(picked.dtype(), Dtype::bf16);
    EXPECT_EQ(picked.toFloats(), (std::vector<float>{4.0f, 2.0f, 0.5f}));
    const auto p = softmax(gather(row, Array::fromTokens(std::vector<std::int32_t>{1, 3}))).toFloats();
    EXPECT_NEAR(p[1], 1.0 / (1.0 + std::exp(-2.0)), kProbabilityError);
}

TEST(Ops, MatmulAddAndScaleMatchPlainArithmetic) {
    const Array a = Array::fromFloats(std::vector<float>{1, 2, 3, 4, 5, 6}, {1, 2, 3});
    const Array b = Array::fromFloats(std::vector<float>{1, 0, 0, 1, 1, 1}, {3, 2});
    const Array product = matmul(a, b);
    EXPECT_EQ(product.shape(), (Shape{1, 2, 2}));
    EXPECT_EQ(product.toFloats(), (std::vector<float>{4, 5, 10, 11}));
    EXPECT_EQ(add(product, Array::fromFloats(std::vector<float>{1, -1}, {2})).toFloats(),
              (std::vector<float>{5, 4, 11, 10}));
    EXPECT_EQ(multiply(product, 0.5f).toFloats(), (std::vector<float>{2, 2.5f, 5, 5.5f}));
    EXPECT_EQ(matmul(a.astype(Dtype::bf16), b.astype(Dtype::bf16)).dtype(), Dtype::bf16);
}

TEST(BufferPool, ReusesBuffersWithinItsLimitAndClearsThem) {
    BufferPool pool;
    pool.setCacheLimit(1 << 20);
    void* first = pool.allocate(100'000);
    EXPECT_GE(pool.activeBytes(), 100'000u);
    pool.release(first, 100'000);
    EXPECT_EQ(pool.activeBytes(), 0u);
    EXPECT_GE(pool.cachedBytes(), 100'000u);
    void* again = pool.allocate(100'000);
    EXPECT_EQ(again, first);
    pool.release(again, 100'000);

    // A buffer above the limit is never kept; lowering the limit trims the cache.
    void* large = pool.allocate(2 << 20);
    pool.release(large, 2 << 20);
    EXPECT_LE(pool.cachedBytes(), std::size_t(1) << 20);
    pool.setCacheLimit(1000);
    EXPECT_LE(pool.cachedBytes(), 1000u);

    pool.setCacheLimit(1 << 20);
    pool.release(pool.allocate(5000), 5000);
    EXPECT_GT(pool.cachedBytes(), 0u);
    pool.clearCache();
    EXPECT_EQ(pool.cachedBytes(), 0u);
}

TEST(BufferPool, ArraysGiveTheirBuffersBackWhenDropped) {
    auto& pool = BufferPool::shared();
    pool.clearCache();
    const std::size_t before = pool.activeBytes();
    {
        const Array a = Array::zeros({1000, 100}, Dtype::f32);
        EXPECT_GE(pool.activeBytes(), before + a.nbytes());
    }
    EXPECT_EQ(pool.activeBytes(), before);
    pool.clearCache();
    EXPECT_EQ(pool.cachedBytes(), 0u);
}

// A model's worker can still be computing when the process ends (a cleanup past its deadline runs
// on to the end of its prompt): the shared pool and buffers it uses outlive the exit.
TEST(BufferPoolDeathTest, ArraysMadeOnTheSharedPoolWhileTheProcessExitsAreSafe) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Each exit races the workers once: a few of them, so that a broken exit shows.
    for (int round = 0; round < 6; ++round)
        EXPECT_EXIT(
            {
                std::atomic<bool> started = false;
                for (int t = 0; t < 2; ++t)
                    std::thread([&started, t] {
                        for (std::int64_t n = 1;; ++n) {
                            Array a = Array::zeros({64 + (n + t) % 64, 1024}, Dtype::f32);
                            ThreadPool::shared().parallelFor(16, 1, [&](std::size_t begin, std::size_t end) {
                                for (std::size_t i = begin; i < end; ++i) a.mutableData<float>()[i] = float(n);
                            });
                            started = true;
                        }
                    }).detach();
                while (!started) std::this_thread::yield();
                std::exit(0);
            },
            testing::ExitedWithCode(0), "");
}

TEST(ThreadPool, CoversEveryIndexOnceInWholeGrainsAndRunsNestedWorkInline) {
    ThreadPool pool(3);
    EXPECT_EQ(pool.size(), 4u);
    for (std::size_t count : {1u, 7u, 100u, 10'007u}) {
        std::vector<std::atomic<int>> hits(count);
        std::atomic<int> brokenGrains{0};
        pool.parallelFor(count, 3, [&](std::size_t begin, std::size_t end) {
            if (begin % 3 != 0 || (end != count && end % 3 != 0)) brokenGrains.fetch_add(1);
            for (std::size_t i = begin; i < end; ++i) {
                hits[i].fetch_add(1);
                // A nested split must neither deadlock nor repeat work.
                pool.parallelFor(2, 1, [](std::size_t, std::size_t) {});
            }
        });
        for (std::size_t i = 0; i < count; ++i) ASSERT_EQ(hits[i].load(), 1) << "index " << i << " of " << count;
        EXPECT_EQ(brokenGrains.load(), 0) << count;
    }
}

TEST(ThreadPool, RunsManyShortJobsBackToBack) {
    ThreadPool pool(7);
    std::atomic<std::size_t> total{0};
    for (int job = 0; job < 2000; ++job)
        pool.parallelFor(64, 1, [&](std::size_t begin, std::size_t end) { total.fetch_add(end - begin); });
    EXPECT_EQ(total.load(), 2000u * 64u);
}

// Run once as is, this test runs itself again on one core; there it checks the shared pool,
// which no earlier test of that process has made.
TEST(ThreadPool, SharedPoolHasOneThreadPerCoreTheProcessMayUse) {
    cpu_set_t set;
    CPU_ZERO(&set);
    ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
    if (CPU_COUNT(&set) == 1) {
        EXPECT_EQ(ThreadPool::shared().size(), 1u);
        return;
    }
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const auto run = tokenizer_test::runProcess(
        {"taskset", "-c", "0", self, "--gtest_filter=ThreadPool.SharedPoolHasOneThreadPerCoreTheProcessMayUse"}, "");
    ASSERT_TRUE(run) << "taskset did not start";
    EXPECT_EQ(run->exitCode, 0) << run->output << run->errors;
}

}  // namespace
}  // namespace quillora::ml
