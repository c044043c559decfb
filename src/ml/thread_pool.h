#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace quillora::ml {

// Worker threads, one per core, that split a range of work with the calling thread.
class ThreadPool {
public:
    // Sized to the machine.
    static ThreadPool& shared();

    explicit ThreadPool(std::size_t threads);
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    // Threads that take part in a parallelFor, the caller included.
    [[nodiscard]] std::size_t size() const { return m_workers.size() + 1; }

    // Calls body(begin, end) on disjoint chunks covering [0, count), each a multiple of `grain`
    // long (except the last), and returns when all are done. From inside a body it runs inline.
    void parallelFor(std::size_t count, std::size_t grain,
                     const std::function<void(std::size_t, std::size_t)>& body);

private:
    void workerLoop();
    void runChunks(const std::function<void(std::size_t, std::size_t)>& body, std::size_t count,
                   std::size_t chunk);

    std::vector<std::thread> m_workers;
    std::mutex m_callMutex; // one parallelFor at a time
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_done;
    std::atomic<std::uint64_t> m_generation{0};
    bool m_stopping = false;

    // The running job.
    const std::function<void(std::size_t, std::size_t)>* m_body = nullptr;
    std::size_t m_count = 0;
    std::size_t m_chunk = 0;
    std::atomic<std::size_t> m_next{0};
    std::atomic<std::size_t> m_pending{0};
    std::size_t m_busy = 0; // workers inside the running job, guarded by m_mutex
};

} // namespace quillora::ml
