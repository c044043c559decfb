#include "foundation/concurrency.h"

#include "foundation/uptime_clock.h"
#include "support/async_test.h"
#include "support/fake_clock.h"

#include <QCoroFuture>

#include <gtest/gtest.h>

#include <atomic>

using namespace quillora;

TEST(SerialExecutor, RunsJobsInOrderOnOneThread) {
    SerialExecutor executor("test");
    std::vector<int> order;
    std::thread::id worker;
    for (int i = 0; i < 100; ++i)
        executor.post([&, i] {
            order.push_back(i);
            worker = std::this_thread::get_id();
        });
    const int answer = executor.sync([] { return 7; });
    EXPECT_EQ(answer, 7);
    ASSERT_EQ(order.size(), 100u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);
    EXPECT_NE(worker, std::this_thread::get_id());
}

TEST(SerialExecutor, SubmittedFutureResumesTheCoroutineOnTheMainThread) {
    SerialExecutor executor;
    std::optional<bool> onMain;
    auto task = [&]() -> QCoro::Task<bool> {
        const int value = co_await executor.submit([] { return 21 * 2; });
        co_return value == 42 && isMainThread();
    };
    const auto run = test::runTask(task(), onMain);
    EXPECT_TRUE(run.finished);
    EXPECT_EQ(onMain, true);
}

TEST(UptimeClock, DefaultSleepEndsEarlyWhenStopped) {
    UptimeClock clock;
    std::stop_source stop;
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        stop.request_stop();
    });
    const double started = clock.now();
    EXPECT_FALSE(clock.sleep(std::chrono::seconds(30), stop.get_token()));
    EXPECT_LT(clock.now() - started, 5.0);
    stopper.join();
    EXPECT_TRUE(clock.sleep(std::chrono::milliseconds(5)));
}

TEST(UptimeClock, AsyncSleepKeepsTheLoopTurningAndStopsOnRequest) {
    UptimeClock clock;
    std::optional<bool> slept;
    auto run = test::runTask(clock.sleepAsync(std::chrono::milliseconds(60)), slept);
    EXPECT_EQ(slept, true);
    // A blocking sleep would let no tick through; a loaded machine may let only a few.
    EXPECT_GE(run.loopTurns, 2);

    std::stop_source stop;
    QTimer::singleShot(10, [&] { stop.request_stop(); });
    slept.reset();
    run = test::runTask(clock.sleepAsync(std::chrono::seconds(30), stop.get_token()), slept);
    EXPECT_EQ(slept, false);
}

TEST(FakeClock, SleepsAtOnceAndCanAdvance) {
    test::FakeClock fake(10);
    fake.setAdvancesOnSleep(true);
    const auto clock = fake.clock();
    EXPECT_TRUE(clock.sleep(std::chrono::seconds(2)));
    EXPECT_DOUBLE_EQ(clock.now(), 12.0);
    std::stop_source stopped;
    stopped.request_stop();
    EXPECT_FALSE(clock.sleep(std::chrono::seconds(1), stopped.get_token()));
}
