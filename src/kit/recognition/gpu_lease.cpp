#include "kit/recognition/gpu_lease.h"

#include <functional>

namespace quillora {

// One waiting call. Whoever takes it out of the queue (or decides not to queue it) resolves it,
// exactly once and outside the lease's lock.
struct GPULease::Ticket {
    std::mutex mutex;
    std::condition_variable resolved;
    std::optional<bool> granted;

    void resolve(bool outcome) {
        {
            std::lock_guard lock(mutex);
            granted = outcome;
        }
        resolved.notify_one();
    }
    bool wait() {
        std::unique_lock lock(mutex);
        resolved.wait(lock, [this] { return granted.has_value(); });
        return *granted;
    }
};

GPULease::~GPULease() = default;

GPULease& GPULease::shared() {
    static GPULease lease;
    return lease;
}

std::optional<GPULease::Priority> GPULease::priority(int raw) {
    if (raw < int(Priority::preparing) || raw > int(Priority::finishing)) return std::nullopt;
    return Priority(raw);
}

bool GPULease::tryAcquire() {
    std::lock_guard lock(m_mutex);
    if (m_held) return false;
    m_held = true;
    return true;
}

bool GPULease::acquire(Priority priority, std::stop_token stop) {
    std::int64_t order = 0;
    {
        std::lock_guard lock(m_mutex);
        order = m_arrivals++;
    }
    auto ticket = std::make_shared<Ticket>();
    // Runs at once when the stop was already requested; nothing is queued yet then, and the
    // check below refuses the call. Leaving this scope waits for a callback running elsewhere.
    std::stop_callback onStop(stop, [this, order] { cancelled(order); });

    enum class Decision { cancelled, queued, granted } decision;
    {
        std::lock_guard lock(m_mutex);
        if (stop.stop_requested()) {
            decision = Decision::cancelled;
        } else if (m_held) {
            m_waiting.push_back(Waiter{priority, order, ticket});
            decision = Decision::queued;
        } else {
            m_held = true;
            decision = Decision::granted;
        }
    }
    if (decision != Decision::queued) return decision == Decision::granted;
    return ticket->wait();
}

void GPULease::release() {
    std::optional<Waiter> waiter;
    {
        std::lock_guard lock(m_mutex);
        waiter = next();
        if (!waiter) m_held = false;
    }
    if (waiter) waiter->ticket->resolve(true);
}

std::size_t GPULease::waiting() const {
    std::lock_guard lock(m_mutex);
    return m_waiting.size();
}

void GPULease::cancelled(std::int64_t order) {
    std::optional<Waiter> waiter;
    {
        std::lock_guard lock(m_mutex);
        waiter = remove(order);
    }
    if (waiter) waiter->ticket->resolve(false);
}

std::optional<GPULease::Waiter> GPULease::next() {
    if (m_waiting.empty()) return std::nullopt;
    auto best = m_waiting.begin();
    for (auto it = std::next(best); it != m_waiting.end(); ++it)
        if (it->priority > best->priority || (it->priority == best->priority && it->order < best->order)) best = it;
    Waiter waiter = std::move(*best);
    m_waiting.erase(best);
    return waiter;
}

std::optional<GPULease::Waiter> GPULease::remove(std::int64_t order) {
    for (auto it = m_waiting.begin(); it != m_waiting.end(); ++it)
        if (it->order == order) {
            Waiter waiter = std::move(*it);
            m_waiting.erase(it);
            return waiter;
        }
    return std::nullopt;
}

}  // namespace quillora
