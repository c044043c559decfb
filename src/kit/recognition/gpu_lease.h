#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <vector>

namespace quillora {

// The one process-wide lease on the cores the model code runs on: one model job at a time,
// granted by priority and then by order of arrival. A release that finds a waiter hands the lease
// straight over, so nothing can barge in between. Live work that must not wait only tries.
//
// Holders release exactly once per grant, on every path, and never ask again while holding.
// Waiting blocks the calling worker thread (an actor's own thread), never the main thread.
class GPULease {
public:
    enum class Priority : int { preparing = 0, resolving = 1, finishing = 2 };

    GPULease() = default;
    ~GPULease();
    GPULease(const GPULease&) = delete;
    GPULease& operator=(const GPULease&) = delete;

    [[nodiscard]] static GPULease& shared();
    [[nodiscard]] static std::optional<Priority> priority(int raw);

    // True when the caller now holds the lease; never waits.
    [[nodiscard]] bool tryAcquire();
    // Returns true once the caller holds the lease, or false when `stop` was requested before
    // the grant; a false result holds nothing. A stop that comes after the hand-over still
    // grants: the holder checks its token itself and releases.
    [[nodiscard]] bool acquire(Priority priority, std::stop_token stop = {});
    void release();

    // The number of jobs waiting now.
    [[nodiscard]] std::size_t waiting() const;

private:
    struct Ticket;
    struct Waiter {
        Priority priority;
        std::int64_t order;
        std::shared_ptr<Ticket> ticket;
    };

    // Under the lock: the waiter to serve next, taken out of the queue.
    std::optional<Waiter> next();
    std::optional<Waiter> remove(std::int64_t order);
    void cancelled(std::int64_t order);

    mutable std::mutex m_mutex;
    bool m_held = false;
    std::vector<Waiter> m_waiting;
    std::int64_t m_arrivals = 0;
};

}  // namespace quillora
