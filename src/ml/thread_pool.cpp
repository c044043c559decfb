#include "ml/thread_pool.h"

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

namespace quillora::ml {
namespace {

thread_local bool t_insideJob = false;
thread_local ThreadPool* t_pool = nullptr;

void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// Waits a short while for `done` without sleeping: back-to-back products (a decode step runs
// hundreds) would otherwise pay a wake-up each. Yields between checks so that, on a machine busy
// with other work, the waiting threads give their cores to the ones that still compute.
template <typename Done>
bool spinUntil(Done&& done, std::chrono::microseconds patience) {
    using Clock = std::chrono::steady_clock;
    for (int i = 0; i < 256; ++i) {
        if (done()) return true;
        cpuRelax();
    }
    const auto until = Clock::now() + patience;
    while (Clock::now() < until) {
        if (done()) return true;
        sched_yield();
    }
    return done();
}

constexpr std::chrono::microseconds kWorkerPatience{200};

// A chunk is what is left over 1.5 times the threads (the first is two thirds of an even share),
// in whole grains: large chunks first, so that each thread reads long runs of rows, and small ones
// at the end, where chunks of a quarter of an even share left threads waiting for the last one.
// Decode steps against those quarters, alternating in one process: 3–6 % faster on 8 threads and
// 1–7 % on 2 cores, and the threads busy 87–89 % of a product's time instead of 81–83 % (on 8).
// First chunks of a whole even share gained less, and less steadily, on 8 threads; first chunks
// of two even shares were 40 % slower.
constexpr std::size_t chunkDivisor(std::size_t threads) { return std::max<std::size_t>(1, threads * 3 / 2); }

}  // namespace

// A worker for every core of the machine would spin on cores it shares with the threads doing the
// work when the process may use fewer.
std::size_t ThreadPool::usableCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return static_cast<std::size_t>(CPU_COUNT(&set));
    return std::max(1u, std::thread::hardware_concurrency());
}

ThreadPool& ThreadPool::shared() {
    if (t_pool != nullptr) return *t_pool;
    // Never destroyed: a model's worker may still split its work while the process exits.
    static auto* pool = new ThreadPool(usableCores() - 1);
    return *pool;
}

ThreadPool::Using::Using(ThreadPool& pool) : m_previous(t_pool) { t_pool = &pool; }

ThreadPool::Using::~Using() { t_pool = m_previous; }

ThreadPool::ThreadPool(std::size_t threads, int niceness) {
    m_workers.reserve(threads);
    for (std::size_t i = 0; i < threads; ++i)
        m_workers.emplace_back([this, niceness] {
            {
                std::lock_guard lock(m_tidMutex);
                m_tids.push_back(static_cast<int>(gettid()));
            }
            // On Linux the priority of PRIO_PROCESS 0 is the calling thread's own.
            if (niceness != 0) (void)setpriority(PRIO_PROCESS, 0, getpriority(PRIO_PROCESS, 0) + niceness);
            workerLoop();
        });
}

bool ThreadPool::renice(int niceness) {
    std::lock_guard lock(m_tidMutex);
    bool done = true;
    for (const int tid : m_tids) {
        const auto id = static_cast<id_t>(tid);
        done = setpriority(PRIO_PROCESS, id, getpriority(PRIO_PROCESS, id) + niceness) == 0 && done;
    }
    return done;
}

ThreadPool::~ThreadPool() {
    m_stopping.store(true);
    {
        std::lock_guard lock(m_sleepMutex);
        m_wake.notify_all();
    }
    for (auto& worker : m_workers) worker.join();
}

void ThreadPool::parallelFor(std::size_t count, std::size_t grain,
                             const std::function<void(std::size_t, std::size_t)>& body) {
    if (count == 0) return;
    grain = std::max<std::size_t>(grain, 1);
    if (t_insideJob || m_workers.empty() || count <= grain) {
        body(0, count);
        return;
    }
    std::lock_guard call(m_callMutex);
    // Replace the job only once no worker late for the last one still reads it.
    const std::uint64_t generation = m_generation.load(std::memory_order_relaxed);
    m_generation.store(generation + 1);
    while (m_active.load() != 0) cpuRelax();
    m_job = Job{&body, count, grain, chunkDivisor(size())};
    m_next.store(0, std::memory_order_relaxed);
    m_pending.store(count, std::memory_order_relaxed);
    m_generation.store(generation + 2);
    if (m_sleepers.load() > 0) {
        std::lock_guard lock(m_sleepMutex);
        m_wake.notify_all();
    }

    t_insideJob = true;
    runChunks(m_job);
    t_insideJob = false;
    // Chunks other threads still run; a worker that comes late finds none left and never calls
    // the body, so returning then is safe.
    for (int i = 0; m_pending.load(std::memory_order_acquire) != 0; ++i) {
        if (i < 4096)
            cpuRelax();
        else
            sched_yield();
    }
}

void ThreadPool::runChunks(const Job& job) {
    std::size_t begin = m_next.load(std::memory_order_relaxed);
    for (;;) {
        std::size_t size = 0;
        do {
            if (begin >= job.count) return;
            // Whole grains, so that kernels working in blocks of rows see no broken blocks.
            const std::size_t left = job.count - begin;
            size = std::min(left, (std::max(job.grain, left / job.divisor) + job.grain - 1) / job.grain * job.grain);
        } while (!m_next.compare_exchange_weak(begin, begin + size, std::memory_order_relaxed));
        (*job.body)(begin, begin + size);
        m_pending.fetch_sub(size, std::memory_order_acq_rel);
        begin = m_next.load(std::memory_order_relaxed);
    }
}

std::uint64_t ThreadPool::waitForJob(std::uint64_t seen) {
    std::uint64_t generation = seen;
    const auto ready = [&] {
        generation = m_generation.load(std::memory_order_acquire);
        return (generation != seen && generation % 2 == 0) || m_stopping.load(std::memory_order_relaxed);
    };
    if (spinUntil(ready, kWorkerPatience)) return generation;
    std::unique_lock lock(m_sleepMutex);
    m_sleepers.fetch_add(1);
    m_wake.wait(lock, ready);
    m_sleepers.fetch_sub(1);
    return generation;
}

void ThreadPool::workerLoop() {
    t_insideJob = true;
    std::uint64_t seen = 0;
    for (;;) {
        const std::uint64_t generation = waitForJob(seen);
        if (m_stopping.load()) return;
        // Announce the read first, so that the caller cannot replace the job under it.
        m_active.fetch_add(1);
        if (m_generation.load() != generation) {
            m_active.fetch_sub(1);
            continue;
        }
        seen = generation;
        const Job job = m_job;
        runChunks(job);
        m_active.fetch_sub(1, std::memory_order_release);
    }
}

}  // namespace quillora::ml
