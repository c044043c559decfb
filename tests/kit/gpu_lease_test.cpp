#include "kit/gpu_lease.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <thread>

using namespace quillora;
using Priority = GPULease::Priority;

namespace {

// Which of the futures have resolved, and to what: 1 granted, 0 cancelled, -1 still waiting.
std::vector<int> states(const std::vector<QFuture<bool>>& futures) {
    std::vector<int> result;
    for (const auto& future : futures) result.push_back(future.isFinished() ? int(future.result()) : -1);
    return result;
}

}  // namespace

TEST(GPULease, TryAcquireTakesAFreeLeaseOnly) {
    GPULease lease;
    EXPECT_TRUE(lease.tryAcquire());
    EXPECT_FALSE(lease.tryAcquire());
    lease.release();
    EXPECT_TRUE(lease.tryAcquire());
    lease.release();
    lease.release();  // a release of a free lease leaves it free
    EXPECT_TRUE(lease.tryAcquire());
}

TEST(GPULease, AFreeLeaseIsGrantedAtOnce) {
    GPULease lease;
    auto granted = lease.acquire(Priority::preparing);
    ASSERT_TRUE(granted.isFinished());
    EXPECT_TRUE(granted.result());
    EXPECT_FALSE(lease.tryAcquire());
}

TEST(GPULease, GrantsByPriorityThenArrival) {
    GPULease lease;
    ASSERT_TRUE(lease.tryAcquire());
    std::vector<QFuture<bool>> waiting{
        lease.acquire(Priority::preparing), lease.acquire(Priority::finishing), lease.acquire(Priority::resolving),
        lease.acquire(Priority::finishing), lease.acquire(Priority::preparing)};
    EXPECT_EQ(states(waiting), (std::vector{-1, -1, -1, -1, -1}));
    const std::vector<std::vector<int>> afterEachRelease{
        {-1, 1, -1, -1, -1}, {-1, 1, -1, 1, -1}, {-1, 1, 1, 1, -1}, {1, 1, 1, 1, -1}, {1, 1, 1, 1, 1}};
    for (const auto& expected : afterEachRelease) {
        lease.release();
        EXPECT_EQ(states(waiting), expected);
        // The lease passed straight on: nobody can slip in between.
        EXPECT_FALSE(lease.tryAcquire());
    }
    lease.release();
    EXPECT_TRUE(lease.tryAcquire());
}

TEST(GPULease, AQueuedJobCancelledLeavesTheHolderAndOtherWaitersAsTheyWere) {
    GPULease lease;
    ASSERT_TRUE(lease.tryAcquire());
    std::stop_source stop;
    std::vector<QFuture<bool>> waiting{lease.acquire(Priority::resolving), lease.acquire(Priority::finishing, stop.get_token()),
                                       lease.acquire(Priority::preparing)};
    stop.request_stop();
    EXPECT_EQ(states(waiting), (std::vector{-1, 0, -1}));
    EXPECT_FALSE(lease.tryAcquire());
    lease.release();
    EXPECT_EQ(states(waiting), (std::vector{1, 0, -1}));
    lease.release();
    EXPECT_EQ(states(waiting), (std::vector{1, 0, 1}));
    lease.release();
    EXPECT_TRUE(lease.tryAcquire());
}

TEST(GPULease, AJobCancelledBeforeItAsksNeverTakesEvenAFreeLease) {
    GPULease lease;
    std::stop_source stop;
    stop.request_stop();
    auto refused = lease.acquire(Priority::finishing, stop.get_token());
    ASSERT_TRUE(refused.isFinished());
    EXPECT_FALSE(refused.result());
    EXPECT_TRUE(lease.tryAcquire());
}

TEST(GPULease, AJobCancelledAfterTheHandOverStillHoldsAndPassesItOn) {
    GPULease lease;
    ASSERT_TRUE(lease.tryAcquire());
    std::stop_source stop;
    auto first = lease.acquire(Priority::finishing, stop.get_token());
    auto second = lease.acquire(Priority::preparing);
    lease.release();
    stop.request_stop();
    ASSERT_TRUE(first.isFinished());
    EXPECT_TRUE(first.result());
    EXPECT_FALSE(second.isFinished());
    lease.release();
    ASSERT_TRUE(second.isFinished());
    EXPECT_TRUE(second.result());
}

TEST(GPULease, PrioritiesComeFromTheirRawValues) {
    EXPECT_EQ(GPULease::priority(0), Priority::preparing);
    EXPECT_EQ(GPULease::priority(1), Priority::resolving);
    EXPECT_EQ(GPULease::priority(2), Priority::finishing);
    EXPECT_FALSE(GPULease::priority(3));
    EXPECT_FALSE(GPULease::priority(-1));
}

// Real threads asking, trying, cancelling and releasing at once: never two holders, every call
// answered, and the lease free at the end.
TEST(GPULease, ThreadsNeverHoldItTogetherAndEveryCallIsAnswered) {
    GPULease lease;
    constexpr int workers = 6;
    constexpr int rounds = 400;
    std::atomic<int> holders{0};
    std::atomic<int> overlaps{0};
    std::atomic<int> grants{0};
    std::atomic<int> refusals{0};

    std::mutex doneMutex;
    std::condition_variable doneChanged;
    int finished = 0;

    auto hold = [&] {
        if (holders.fetch_add(1) != 0) overlaps.fetch_add(1);
        std::this_thread::yield();
        holders.fetch_sub(1);
        lease.release();
    };

    std::vector<std::thread> threads;
    for (int w = 0; w < workers; ++w) {
        threads.emplace_back([&, w] {
            std::mt19937 random(unsigned(w) * 7919u + 1u);
            for (int i = 0; i < rounds; ++i) {
                const auto choice = random() % 8;
                if (choice == 0) {
                    if (lease.tryAcquire()) {
                        grants.fetch_add(1);
                        hold();
                    }
                    continue;
                }
                std::stop_source stop;
                auto future = lease.acquire(Priority(int(random() % 3)), stop.get_token());
                if (choice == 1) stop.request_stop();
                if (future.result()) {
                    grants.fetch_add(1);
                    hold();
                } else {
                    refusals.fetch_add(1);
                }
            }
            std::lock_guard lock(doneMutex);
            ++finished;
            doneChanged.notify_all();
        });
    }
    {
        std::unique_lock lock(doneMutex);
        if (!doneChanged.wait_for(lock, std::chrono::seconds(60), [&] { return finished == workers; })) {
            std::fprintf(stderr, "lease stress run hung\n");
            std::abort();
        }
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_GT(grants.load(), 0);
    EXPECT_GT(refusals.load(), 0);
    EXPECT_TRUE(lease.tryAcquire());
}
