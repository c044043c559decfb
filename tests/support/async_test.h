#pragma once

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <optional>

namespace quillora::test {

struct AsyncRun {
    bool finished = false;
    // 1 ms timer ticks counted while the task ran, for tests that prove the loop stayed free.
    int loopTurns = 0;
};

// Runs a coroutine on a local event loop with a hard time-out, so a lost continuation fails the
// test instead of hanging it.
AsyncRun runTask(QCoro::Task<void> task, std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Runs the event loop until `condition` holds, looking every 10 ms, with the same hard time-out:
// for work that goes on after the task a test awaited, such as a cleaner noticing its stop.
AsyncRun runUntil(std::function<bool()> condition, std::chrono::milliseconds timeout);

// Resumes `delay` later, on a turn of the event loop, as an answer from another process would.
QCoro::Task<void> after(std::chrono::milliseconds delay);

template <typename T>
AsyncRun runTask(QCoro::Task<T> task, std::optional<T>& result,
                 std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    auto wrapper = [](QCoro::Task<T> inner, std::optional<T>& out) -> QCoro::Task<void> {
        out = co_await std::move(inner);
    };
    return runTask(wrapper(std::move(task), result), timeout);
}

}  // namespace quillora::test
