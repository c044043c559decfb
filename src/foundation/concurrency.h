#pragma once

// The concurrency kit. One way of doing each thing:
// - Work for the main thread from anywhere: `runOnMainThread(context, fn)`. The call is queued
//   to the main event loop and skipped when `context` has been destroyed by then.
// - An actor: a class that owns one `SerialExecutor` and touches its state only from inside
//   submitted work. `submit` returns a QFuture; `sync` runs and waits (never call it from the
//   executor's own thread).
// - Asynchronous flows on the main thread: QCoro coroutines (`QCoro::Task<T>`). Awaiting a QFuture
//   from an executor resumes on the main thread (`#include <QCoroFuture>`), at once when the work
//   is already done: `co_await afterQueuedCalls()` then lets what it queued to the main loop run first.
// - Cancellation: the task's owner holds a `std::stop_source`; the work takes its `stop_token`.
// - Periodic work on the main thread: `RepeatingTimer`.

#include <QCoreApplication>
#include <QFuture>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QPromise>
#include <QThread>
#include <QTimer>

#include <chrono>
#include <condition_variable>
#include <coroutine>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <type_traits>

namespace quillora {

[[nodiscard]] inline bool isMainThread() {
    auto* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

// Queues `fn` on the main event loop; skipped if `context` is gone by the time it runs.
template <typename Fn>
void runOnMainThread(QObject* context, Fn&& fn) {
    QMetaObject::invokeMethod(context, std::forward<Fn>(fn), Qt::QueuedConnection);
}

// Queues `fn` on the main event loop with no owner to guard it.
template <typename Fn>
void runOnMainThread(Fn&& fn) {
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::forward<Fn>(fn), Qt::QueuedConnection);
}

// Awaited on the main thread: resumes there once the calls queued to the main loop before it have run.
[[nodiscard]] inline auto afterQueuedCalls() {
    struct Awaiter {
        [[nodiscard]] bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> resume) const {
            runOnMainThread([resume] { resume.resume(); });
        }
        void await_resume() const noexcept {}
    };
    return Awaiter{};
}

// One worker thread that runs submitted jobs in order. Destruction finishes the queued jobs and
// joins the thread.
class SerialExecutor {
public:
    explicit SerialExecutor(std::string name = {});
    ~SerialExecutor();
    SerialExecutor(const SerialExecutor&) = delete;
    SerialExecutor& operator=(const SerialExecutor&) = delete;

    template <typename Fn, typename R = std::invoke_result_t<Fn>>
    QFuture<R> submit(Fn fn) {
        auto promise = std::make_shared<QPromise<R>>();
        auto future = promise->future();
        promise->start();
        post([promise, fn = std::move(fn)]() mutable {
            if constexpr (std::is_void_v<R>) {
                fn();
            } else {
                promise->addResult(fn());
            }
            promise->finish();
        });
        return future;
    }

    template <typename Fn, typename R = std::invoke_result_t<Fn>>
    R sync(Fn fn) {
        std::packaged_task<R()> task(std::move(fn));
        auto result = task.get_future();
        post([&task] { task(); });
        return result.get();
    }

    // Queues fire-and-forget work.
    void post(std::function<void()> job);

    [[nodiscard]] bool isCurrent() const { return std::this_thread::get_id() == m_thread.get_id(); }

private:
    void run();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_jobs;
    bool m_stopping = false;
    std::thread m_thread;
};

// A main-thread timer that calls `tick` every `interval` until stopped or destroyed.
class RepeatingTimer {
public:
    RepeatingTimer() { m_timer.setTimerType(Qt::PreciseTimer); }
    void start(std::chrono::milliseconds interval, std::function<void()> tick) {
        m_tick = std::move(tick);
        QObject::disconnect(m_connection);
        m_connection = QObject::connect(&m_timer, &QTimer::timeout, [this] {
            if (m_tick) m_tick();
        });
        m_timer.start(interval);
    }
    void stop() {
        m_timer.stop();
        m_tick = nullptr;
    }
    [[nodiscard]] bool isActive() const { return m_timer.isActive(); }

private:
    QTimer m_timer;
    QMetaObject::Connection m_connection;
    std::function<void()> m_tick;
};

}  // namespace quillora
