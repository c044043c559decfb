#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace quillora::ml {

// Worker threads, one per core, that split a range of work with the calling thread.
class ThreadPool {
public:
    // Sized to the machine; the pool a `Using` on this thread names while there is one.
    static ThreadPool& shared();

    // Makes `shared()` on the constructing thread answer `pool` until destroyed.
    class Using {
    public:
        explicit Using(ThreadPool& pool);
        ~Using();
        Using(const Using&) = delete;
        Using& operator=(const Using&) = delete;

    private:
        ThreadPool* m_previous;
    };

    // `niceness` is added to the workers' scheduling priority (Linux nice values, per thread).
    explicit ThreadPool(std::size_t threads, int niceness = 0);
    // The cores this process may run on: under taskset or a container's CPU set that is fewer than
    // the machine has.
    [[nodiscard]] static std::size_t usableCores();
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    // Adds `niceness` to every worker's scheduling priority; false when the system refuses (raising
    // a priority back needs the right to).
    bool renice(int niceness);

    // Threads that take part in a parallelFor, the caller included.
    [[nodiscard]] std::size_t size() const { return m_workers.size() + 1; }

    // Calls body(begin, end) on disjoint chunks covering [0, count), each a multiple of `grain`
    // long (except the last), and returns when all are done. From inside a body it runs inline.
    void parallelFor(std::size_t count, std::size_t grain, const std::function<void(std::size_t, std::size_t)>& body);

    // parallelFor calls so far that went to the workers, each a wait for all of them: the
    // barriers a decode step pays.
    [[nodiscard]] std::uint64_t jobsHandedOut() const { return m_generation.load(std::memory_order_relaxed) / 2; }

private:
    struct Job {
        const std::function<void(std::size_t, std::size_t)>* body = nullptr;
        std::size_t count = 0;
        std::size_t grain = 1;
        std::size_t divisor = 1;  // each chunk is what is left over this, in whole grains
    };

    void workerLoop();
    // The generation of a job this worker has not run yet, once one is published (or stopping).
    std::uint64_t waitForJob(std::uint64_t seen);
    void runChunks(const Job& job);

    std::vector<std::thread> m_workers;
    std::mutex m_tidMutex;
    std::vector<int> m_tids;  // the workers' kernel thread ids, as each starts
    std::mutex m_callMutex;   // one parallelFor at a time

    // Workers that found no job for a while sleep here.
    std::mutex m_sleepMutex;
    std::condition_variable m_wake;
    std::atomic<int> m_sleepers{0};
    std::atomic<bool> m_stopping{false};

    // Even: m_job is published; odd: it is being replaced. Each counter on its own cache line,
    // since every thread of a job touches them and the cores may sit on different dies.
    alignas(64) std::atomic<std::uint64_t> m_generation{0};
    alignas(64) std::atomic<std::size_t> m_active{0};   // workers that may read m_job
    alignas(64) std::atomic<std::size_t> m_next{0};     // first index not yet taken
    alignas(64) std::atomic<std::size_t> m_pending{0};  // indices not yet finished
    alignas(64) Job m_job;
};

}  // namespace quillora::ml
