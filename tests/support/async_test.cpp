#include "support/async_test.h"

#include "foundation/uptime_clock.h"

#include <QCoroTimer>
#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

namespace quillora::test {

QCoro::Task<void> after(std::chrono::milliseconds delay) {
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(delay);
    co_await timer;
}

AsyncRun runTask(QCoro::Task<void> task, std::chrono::milliseconds timeout) {
    AsyncRun run;
    QEventLoop loop;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++run.loopTurns; });
    ticker.start(1);
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    deadline.start(timeout);
    auto wrapper = [](QCoro::Task<void> inner, AsyncRun& state, QEventLoop& l) -> QCoro::Task<void> {
        co_await std::move(inner);
        state.finished = true;
        l.quit();
    }(std::move(task), run, loop);
    if (!run.finished) loop.exec();
    EXPECT_TRUE(run.finished) << "task did not finish within " << timeout.count() << " ms";
    return run;
}

AsyncRun runUntil(std::function<bool()> condition, std::chrono::milliseconds timeout) {
    auto looking = [](std::function<bool()> holds) -> QCoro::Task<void> {
        const std::stop_token never;
        const UptimeClock::Duration pause = std::chrono::milliseconds(10);
        while (!holds()) co_await UptimeClock::continuousSleepAsync(pause, never);
    };
    return runTask(looking(std::move(condition)), timeout);
}

}  // namespace quillora::test
