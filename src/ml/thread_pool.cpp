#include "ml/thread_pool.h"

#include <algorithm>
#include <chrono>
#include <sched.h>

namespace quillora::ml {
namespace {

thread_local bool t_insideJob = false;

void cpuRelax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// Waits a short while for `done` without sleeping: back-to-back products (a decode step runs
// hundreds) would otherwise pay a wake-up each. Yields between checks so that, on a machine busy
// with other work, the waiting threads give their cores to the ones that still compute.
template <typename Done>
bool spinUntil(Done&& done)
{
    using Clock = std::chrono::steady_clock;
    for (int i = 0; i < 64; ++i) {
        if (done())
            return true;
        cpuRelax();
    }
    const auto until = Clock::now() + std::chrono::microseconds(200);
    while (Clock::now() < until) {
        if (done())
            return true;
        sched_yield();
    }
    return done();
}

} // namespace

ThreadPool& ThreadPool::shared()
{
    static ThreadPool pool(std::max(1u, std::thread::hardware_concurrency()) - 1);
    return pool;
}

ThreadPool::ThreadPool(std::size_t threads)
{
    m_workers.reserve(threads);
    for (std::size_t i = 0; i < threads; ++i)
        m_workers.emplace_back([this] { workerLoop(); });
}

ThreadPool::~ThreadPool()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        m_generation.fetch_add(1);
    }
    m_wake.notify_all();
    for (auto& worker : m_workers)
        worker.join();
}

void ThreadPool::parallelFor(std::size_t count, std::size_t grain,
                             const std::function<void(std::size_t, std::size_t)>& body)
{
    if (count == 0)
        return;
    grain = std::max<std::size_t>(grain, 1);
    if (t_insideJob || m_workers.empty() || count <= grain) {
        body(0, count);
        return;
    }
    std::lock_guard call(m_callMutex);
    // A few chunks per thread even out threads that start late; whole grains, so that kernels
    // working in blocks of rows see no broken blocks.
    const std::size_t target = size() * 4;
    const std::size_t chunk = ((std::max(grain, (count + target - 1) / target) + grain - 1) / grain) * grain;
    {
        std::lock_guard lock(m_mutex);
        m_body = &body;
        m_count = count;
        m_chunk = chunk;
        m_next.store(0);
        m_pending.store((count + chunk - 1) / chunk);
        m_generation.fetch_add(1);
    }
    m_wake.notify_all();
    t_insideJob = true;
    runChunks(body, count, chunk);
    t_insideJob = false;
    spinUntil([this] { return m_pending.load(std::memory_order_acquire) == 0; });
    // The job ends only once no worker holds it, so none can take a chunk of the next one with it.
    std::unique_lock lock(m_mutex);
    m_done.wait(lock, [this] { return m_pending.load() == 0 && m_busy == 0; });
    m_body = nullptr;
}

void ThreadPool::runChunks(const std::function<void(std::size_t, std::size_t)>& body,
                           std::size_t count, std::size_t chunk)
{
    for (;;) {
        const std::size_t begin = m_next.fetch_add(chunk);
        if (begin >= count)
            return;
        body(begin, std::min(count, begin + chunk));
        if (m_pending.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            std::lock_guard lock(m_mutex);
            m_done.notify_all();
        }
    }
}

void ThreadPool::workerLoop()
{
    t_insideJob = true;
    std::uint64_t seen = 0;
    for (;;) {
        spinUntil([&] { return m_generation.load(std::memory_order_acquire) != seen; });
        std::unique_lock lock(m_mutex);
        m_wake.wait(lock, [&] { return m_generation.load() != seen; });
        seen = m_generation.load();
        if (m_stopping)
            return;
        if (m_body == nullptr)
            continue;
        const auto* body = m_body;
        const std::size_t count = m_count;
        const std::size_t chunk = m_chunk;
        ++m_busy;
        lock.unlock();
        runChunks(*body, count, chunk);
        lock.lock();
        if (--m_busy == 0)
            m_done.notify_all();
    }
}

} // namespace quillora::ml
