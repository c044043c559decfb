#pragma once

#include <QCoroFuture>
#include <QCoroTask>
#include <QFuture>
#include <QPromise>

#include <memory>

namespace quillora::test {

// A gate a scripted call waits at until the test opens it. An opened gate lets its waiters on only
// when the event loop next runs, so a test that drops the seams must first see `hasWaiters` false:
// a waiter resumed after that would run in a freed seam.
class Gate {
public:
    Gate() { m_promise.start(); }
    void open() {
        if (!m_open) m_promise.finish();
        m_open = true;
    }
    QCoro::Task<void> pass() {
        if (m_open) co_return;
        const std::shared_ptr<int> waiting = m_waiting;  // the gate may be gone when the wait ends
        ++*waiting;
        const QFuture<void> wait = m_promise.future();
        co_await wait;
        --*waiting;
    }
    [[nodiscard]] bool isOpen() const { return m_open; }
    [[nodiscard]] bool hasWaiters() const { return *m_waiting > 0; }

private:
    QPromise<void> m_promise;
    bool m_open = false;
    std::shared_ptr<int> m_waiting = std::make_shared<int>(0);
};

}  // namespace quillora::test
