#include "kit/gpu_lease.h"

#include <QPromise>

#include <functional>

namespace quillora {

// One suspended call: its promise, resolved exactly once by whoever takes it out of the queue
// (or decides not to queue it), and the stop callback that lives as long as the call waits.
struct GPULease::Ticket {
    QPromise<bool> promise;
    std::optional<std::stop_callback<std::function<void()>>> onStop;

    void resolve(bool granted) {
        promise.addResult(granted);
        promise.finish();
    }
};

GPULease::~GPULease() {
    // Waiters left at destruction are abandoned; their futures report cancellation.
    std::vector<Waiter> waiting;
    {
        std::lock_guard lock(m_mutex);
        waiting.swap(m_waiting);
    }
}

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

QFuture<bool> GPULease::acquire(Priority priority, std::stop_token stop) {
    std::int64_t order = 0;
    {
        std::lock_guard lock(m_mutex);
        order = m_arrivals++;
    }
    auto ticket = std::make_shared<Ticket>();
    ticket->promise.start();
    QFuture<bool> future = ticket->promise.future();
    // Runs at once when the stop was already requested; then nothing is queued yet and the
    // check below refuses the call.
    if (stop.stop_possible())
        ticket->onStop.emplace(stop, std::function<void()>([this, order] { cancelled(order); }));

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
    if (decision != Decision::queued) ticket->resolve(decision == Decision::granted);
    return future;
}

void GPULease::release() {
    std::optional<Waiter> waiter;
    {
        std::lock_guard lock(m_mutex);
        waiter = next();
        if (!waiter) m_held = false;
    }
    if (waiter) waiter->ticket->resolve(true);
    // The waiter (and its stop callback) goes here, outside the lock: a stop callback running
    // on another thread at this moment takes the lock, and its removal waits for it.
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
