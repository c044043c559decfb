#include "kit/recognition/gpu_lease.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <random>
#include <semaphore>
#include <string>
#include <thread>

using namespace quillora;
using Priority = GPULease::Priority;
using namespace std::chrono_literals;

namespace {

bool eventually(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// A job on its own thread: asks for the lease, notes the answer, and releases a grant when let
// go (at once when `holds` is false).
class Job {
public:
    Job(GPULease& lease, Priority priority, std::string name, std::vector<std::string>& log, std::mutex& logMutex,
        bool holds = true, std::stop_token stop = {})
        : m_thread([&lease, priority, name, &log, &logMutex, holds, stop, this] {
              const bool granted = lease.acquire(priority, stop);
              m_answer = granted ? 1 : 0;
              if (!granted) return;
              {
                  std::lock_guard lock(logMutex);
                  log.push_back(name);
              }
              if (holds && !m_letGo.try_acquire_for(10s))
                  std::fprintf(stderr, "job %s was never let go\n", name.c_str());
              lease.release();
          }) {}

    // -1 while waiting, then 1 for a grant and 0 for a refusal.
    [[nodiscard]] int answer() const { return m_answer; }
    void letGo() { m_letGo.release(); }
    void join() { m_thread.join(); }

private:
    std::atomic<int> m_answer{-1};
    std::binary_semaphore m_letGo{0};
    std::thread m_thread;
};

struct Jobs {
    GPULease lease;
    std::vector<std::string> log;
    std::mutex logMutex;
    std::vector<std::unique_ptr<Job>> jobs;

    // Starts a job and waits until it is queued behind the holder.
    Job& queue(Priority priority, std::string name, bool holds = true, std::stop_token stop = {}) {
        const std::size_t before = lease.waiting();
        jobs.push_back(std::make_unique<Job>(lease, priority, std::move(name), log, logMutex, holds, stop));
        EXPECT_TRUE(eventually([&] { return lease.waiting() == before + 1; }));
        return *jobs.back();
    }
    std::vector<std::string> granted() {
        std::lock_guard lock(logMutex);
        return log;
    }
    ~Jobs() {
        for (auto& job : jobs) job->letGo();
        for (auto& job : jobs) job->join();
    }
};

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

TEST(GPULease, GrantsByPriorityThenArrival) {
    Jobs jobs;
    ASSERT_TRUE(jobs.lease.tryAcquire());
    jobs.queue(Priority::preparing, "first preparing", false);
    jobs.queue(Priority::finishing, "first finishing", false);
    jobs.queue(Priority::resolving, "resolving", false);
    jobs.queue(Priority::finishing, "second finishing", false);
    jobs.queue(Priority::preparing, "second preparing", false);
    jobs.lease.release();
    ASSERT_TRUE(eventually([&] { return jobs.granted().size() == 5; }));
    EXPECT_EQ(jobs.granted(), (std::vector<std::string>{"first finishing", "second finishing", "resolving",
                                                        "first preparing", "second preparing"}));
    EXPECT_TRUE(eventually([&] { return jobs.lease.tryAcquire(); }));
}

TEST(GPULease, AReleaseHandsTheLeaseStraightToTheWaiterWithoutBarging) {
    Jobs jobs;
    ASSERT_TRUE(jobs.lease.tryAcquire());
    Job& waiter = jobs.queue(Priority::resolving, "waiter");
    jobs.lease.release();
    // The waiter holds it now, whether or not its thread has woken yet.
    EXPECT_FALSE(jobs.lease.tryAcquire());
    ASSERT_TRUE(eventually([&] { return waiter.answer() == 1; }));
    EXPECT_FALSE(jobs.lease.tryAcquire());
    waiter.letGo();
    EXPECT_TRUE(eventually([&] { return jobs.lease.tryAcquire(); }));
}

TEST(GPULease, AQueuedJobCancelledLeavesTheHolderAndOtherWaitersAsTheyWere) {
    Jobs jobs;
    ASSERT_TRUE(jobs.lease.tryAcquire());
    std::stop_source stop;
    Job& cancelled = jobs.queue(Priority::finishing, "cancelled", true, stop.get_token());
    Job& other = jobs.queue(Priority::preparing, "other");
    stop.request_stop();
    ASSERT_TRUE(eventually([&] { return cancelled.answer() == 0; }));
    EXPECT_EQ(jobs.lease.waiting(), 1u);
    EXPECT_FALSE(jobs.lease.tryAcquire());
    jobs.lease.release();
    ASSERT_TRUE(eventually([&] { return other.answer() == 1; }));
    EXPECT_EQ(jobs.granted(), std::vector<std::string>{"other"});
}

TEST(GPULease, AJobCancelledBeforeItAsksNeverTakesEvenAFreeLease) {
    GPULease lease;
    std::stop_source stop;
    stop.request_stop();
    EXPECT_FALSE(lease.acquire(Priority::finishing, stop.get_token()));
    EXPECT_EQ(lease.waiting(), 0u);
    EXPECT_TRUE(lease.tryAcquire());
}

TEST(GPULease, AJobCancelledAfterTheHandOverStillHoldsAndPassesItOn) {
    Jobs jobs;
    ASSERT_TRUE(jobs.lease.tryAcquire());
    std::stop_source stop;
    Job& first = jobs.queue(Priority::finishing, "first", true, stop.get_token());
    Job& second = jobs.queue(Priority::preparing, "second");
    jobs.lease.release();
    stop.request_stop();
    ASSERT_TRUE(eventually([&] { return first.answer() == 1; }));
    EXPECT_EQ(second.answer(), -1);
    first.letGo();
    ASSERT_TRUE(eventually([&] { return second.answer() == 1; }));
}

TEST(GPULease, PrioritiesComeFromTheirRawValues) {
    EXPECT_EQ(GPULease::priority(0), Priority::preparing);
    EXPECT_EQ(GPULease::priority(1), Priority::resolving);
    EXPECT_EQ(GPULease::priority(2), Priority::finishing);
    EXPECT_FALSE(GPULease::priority(3));
    EXPECT_FALSE(GPULease::priority(-1));
}

// Real threads asking, trying, cancelling each other and releasing at once: never two holders,
// every call answered, and the lease free at the end.
TEST(GPULease, ThreadsNeverHoldItTogetherAndEveryCallIsAnswered) {
    GPULease lease;
    constexpr int workers = 6;
    constexpr int rounds = 300;
    std::atomic<int> holders{0};
    std::atomic<int> overlaps{0};
    std::atomic<int> grants{0};
    std::atomic<int> refusals{0};
    std::atomic<int> finished{0};

    // The stop sources of calls in flight, which the canceller picks from.
    std::mutex sourcesMutex;
    std::vector<std::stop_source> sources(workers);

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
                if (random() % 8 == 0) {
                    if (lease.tryAcquire()) {
                        grants.fetch_add(1);
                        hold();
                    }
                    continue;
                }
                std::stop_token token;
                {
                    std::lock_guard lock(sourcesMutex);
                    sources[std::size_t(w)] = std::stop_source();
                    token = sources[std::size_t(w)].get_token();
                }
                if (lease.acquire(Priority(int(random() % 3)), token)) {
                    grants.fetch_add(1);
                    hold();
                } else {
                    refusals.fetch_add(1);
                }
            }
            finished.fetch_add(1);
        });
    }
    std::thread canceller([&] {
        std::mt19937 random(42);
        while (finished.load() < workers) {
            {
                std::lock_guard lock(sourcesMutex);
                sources[random() % workers].request_stop();
            }
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    });
    if (!eventually([&] { return finished.load() == workers; })) {
        std::fprintf(stderr, "lease stress run hung\n");
        std::abort();
    }
    canceller.join();
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_GT(grants.load(), 0);
    EXPECT_GT(refusals.load(), 0);
    EXPECT_EQ(lease.waiting(), 0u);
    EXPECT_TRUE(lease.tryAcquire());
}
