#include "audio/bounded_audio_queue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace quillora;
using namespace std::chrono_literals;

namespace {

// Waits on any condition with a hard limit.
template <typename Predicate>
bool eventually(Predicate done, std::chrono::milliseconds limit = 5s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// A clock whose sleeps end only when the test lets time pass, one sleeper at a time or all at once.
class GateClock {
public:
    [[nodiscard]] UptimeClock clock() const {
        auto state = m_state;
        return UptimeClock([] { return 0.0; },
                           [state](UptimeClock::Duration, std::stop_token) {
                               std::unique_lock guard(state->mutex);
                               ++state->sleepers;
                               state->changed.notify_all();
                               state->changed.wait(guard, [&] { return state->open || state->tokens > 0; });
                               if (!state->open) --state->tokens;
                               --state->sleepers;
                               state->changed.notify_all();
                               return true;
                           });
    }
    [[nodiscard]] bool waitForSleepers(int count) const {
        std::unique_lock guard(m_state->mutex);
        return m_state->changed.wait_for(guard, 5s, [&] { return m_state->sleepers >= count; });
    }
    [[nodiscard]] bool waitUntilIdle() const {
        std::unique_lock guard(m_state->mutex);
        return m_state->changed.wait_for(guard, 5s, [&] { return m_state->sleepers == 0; });
    }
    void elapseOne() {
        std::lock_guard guard(m_state->mutex);
        ++m_state->tokens;
        m_state->changed.notify_all();
    }
    void open() {
        std::lock_guard guard(m_state->mutex);
        m_state->open = true;
        m_state->changed.notify_all();
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        int sleepers = 0;
        int tokens = 0;
        bool open = false;
    };
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

// A call that hangs until the test lets it return, with a value or an error.
struct Hang {
    std::mutex mutex;
    std::condition_variable changed;
    bool started = false;
    std::optional<std::expected<int, QString>> outcome;

    std::expected<int, QString> wait() {
        std::unique_lock guard(mutex);
        started = true;
        changed.notify_all();
        changed.wait(guard, [&] { return outcome.has_value(); });
        return *outcome;
    }
    bool hasStarted() {
        std::lock_guard guard(mutex);
        return started;
    }
    void finish(std::expected<int, QString> value) {
        std::lock_guard guard(mutex);
        outcome = std::move(value);
        changed.notify_all();
    }
};

// What the callbacks saw; shared so a late callback never outlives it.
struct Events {
    std::mutex mutex;
    std::vector<QString> log;
    void add(const QString& event) {
        std::lock_guard guard(mutex);
        log.push_back(event);
    }
    std::vector<QString> all() {
        std::lock_guard guard(mutex);
        return log;
    }
    std::size_t count() { return all().size(); }
};

using Result = BoundedAudioQueue::Outcome<int, QString>;

bool isNotResponding(const Result& result) {
    return !result && std::holds_alternative<BoundedAudioQueue::NotResponding>(result.error());
}

class BoundedAudioQueueTest : public ::testing::Test {
protected:
    void TearDown() override {
        // Time-out threads and hung calls end with the test; what they touch afterwards is shared.
        m_clock.open();
        for (auto& hang : m_hangs) hang->finish(0);
        EXPECT_TRUE(m_clock.waitUntilIdle());
    }

    BoundedAudioQueue makeQueue() {
        auto events = m_events;
        return BoundedAudioQueue(
            "test-audio", 2s, m_clock.clock(), [events] { events->add("stalled"); },
            [events](BoundedAudioQueue::Recovery why) {
                events->add(why == BoundedAudioQueue::Recovery::lateReturn ? "recovered late" : "recovered device");
            });
    }

    std::shared_ptr<Hang> hang() { return m_hangs.emplace_back(std::make_shared<Hang>()); }

    std::function<std::expected<int, QString>()> hangingWork(const std::shared_ptr<Hang>& h) {
        return [h] { return h->wait(); };
    }
    std::function<void(int)> lateHandler() {
        auto events = m_events;
        return [events](int value) { events->add(QStringLiteral("late %1").arg(value)); };
    }

    static std::optional<Result> await(QFuture<Result> future) {
        if (!eventually([&] { return future.isFinished(); })) return std::nullopt;
        return future.result();
    }

    GateClock m_clock;
    std::shared_ptr<Events> m_events = std::make_shared<Events>();
    std::vector<std::shared_ptr<Hang>> m_hangs;
};

}  // namespace

TEST_F(BoundedAudioQueueTest, ReturnsWorkThatFinishesInTimeWithoutAnyCallback) {
    auto queue = makeQueue();
    const auto result = await(queue.run<int, QString>(
        true, [] { return std::expected<int, QString>(42); }, lateHandler()));
    ASSERT_TRUE(result);
    EXPECT_EQ(**result, 42);
    const auto failed =
        await(queue.run<int, QString>(true, [] { return std::expected<int, QString>(std::unexpect, "busy"); }));
    ASSERT_TRUE(failed);
    ASSERT_FALSE(*failed);
    EXPECT_EQ(std::get<QString>(failed->error()), "busy");
    // The time-outs wake later, find their races finished and do nothing.
    ASSERT_TRUE(m_clock.waitForSleepers(2));
    m_clock.elapseOne();
    m_clock.elapseOne();
    ASSERT_TRUE(m_clock.waitUntilIdle());
    std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(queue.isHealthy());
    EXPECT_TRUE(m_events->all().empty());
}

TEST_F(BoundedAudioQueueTest, AbandonsAHungCallAndRecoversWhenItReturns) {
    auto queue = makeQueue();
    auto stuck = hang();
    auto future = queue.run<int, QString>(true, hangingWork(stuck), lateHandler());
    ASSERT_TRUE(m_clock.waitForSleepers(1));
    m_clock.elapseOne();
    const auto result = await(future);
    ASSERT_TRUE(result);
    EXPECT_TRUE(isNotResponding(*result));
    EXPECT_FALSE(queue.isHealthy());
    EXPECT_EQ(m_events->all(), std::vector<QString>{"stalled"});

    // New work goes to a fresh queue at once, though the hung call still blocks the old one.
    std::atomic<bool> ran{false};
    queue.submit([&] { ran = true; });
    EXPECT_TRUE(eventually([&] { return ran.load(); }));

    stuck->finish(7);
    ASSERT_TRUE(eventually([&] { return m_events->count() == 3; }));
    EXPECT_EQ(m_events->all(), (std::vector<QString>{"stalled", "recovered late", "late 7"}));
    EXPECT_TRUE(queue.isHealthy());
}

TEST_F(BoundedAudioQueueTest, DropsTheErrorOfAnAbandonedCallButStillRecovers) {
    auto queue = makeQueue();
    auto stuck = hang();
    auto future = queue.run<int, QString>(true, hangingWork(stuck), lateHandler());
    ASSERT_TRUE(m_clock.waitForSleepers(1));
    m_clock.elapseOne();
    ASSERT_TRUE(await(future));
    stuck->finish(std::unexpected(QStringLiteral("device gone")));
    ASSERT_TRUE(eventually([&] { return queue.isHealthy(); }));
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(m_events->all(), (std::vector<QString>{"stalled", "recovered late"}));
}

TEST_F(BoundedAudioQueueTest, WhileStalledRefusesOnlyTheRunsThatAskToBeRefused) {
    auto queue = makeQueue();
    auto stuck = hang();
    auto first = queue.run<int, QString>(true, hangingWork(stuck));
    ASSERT_TRUE(m_clock.waitForSleepers(1));
    m_clock.elapseOne();
    ASSERT_TRUE(await(first));

    std::atomic<bool> refusedRan{false};
    const auto refused = await(queue.run<int, QString>(true, [&]() -> std::expected<int, QString> {
        refusedRan = true;
        return 1;
    }));
    ASSERT_TRUE(refused);
    EXPECT_TRUE(isNotResponding(*refused));
    const auto accepted = await(queue.run<int, QString>(false, [] { return std::expected<int, QString>(2); }));
    ASSERT_TRUE(accepted);
    EXPECT_EQ(**accepted, 2);
    EXPECT_FALSE(refusedRan.load());
    EXPECT_FALSE(queue.isHealthy());
}

TEST_F(BoundedAudioQueueTest, ADeviceChangeRestoresHealthOnce) {
    auto queue = makeQueue();
    queue.deviceChanged();
    EXPECT_TRUE(m_events->all().empty());

    auto stuck = hang();
    auto future = queue.run<int, QString>(true, hangingWork(stuck), lateHandler());
    ASSERT_TRUE(m_clock.waitForSleepers(1));
    m_clock.elapseOne();
    ASSERT_TRUE(await(future));
    queue.deviceChanged();
    queue.deviceChanged();
    EXPECT_TRUE(queue.isHealthy());
    // Healthy already: the late return only hands over its value.
    stuck->finish(5);
    ASSERT_TRUE(eventually([&] { return m_events->count() == 3; }));
    EXPECT_EQ(m_events->all(), (std::vector<QString>{"stalled", "recovered device", "late 5"}));
}

TEST_F(BoundedAudioQueueTest, TwoStallsOfOneQueueSwapItOnlyOnce) {
    auto queue = makeQueue();
    auto stuck = hang();
    auto first = queue.run<int, QString>(true, hangingWork(stuck));
    auto second = queue.run<int, QString>(false, [] { return std::expected<int, QString>(2); });  // behind it
    ASSERT_TRUE(m_clock.waitForSleepers(2));

    const auto threadOfNextSubmit = [&] {
        std::atomic<bool> done{false};
        std::thread::id id;
        queue.submit([&] {
            id = std::this_thread::get_id();
            done = true;
        });
        EXPECT_TRUE(eventually([&] { return done.load(); }));
        return id;
    };
    m_clock.elapseOne();
    ASSERT_TRUE(eventually([&] { return m_events->count() == 1; }));
    const auto replacement = threadOfNextSubmit();
    m_clock.elapseOne();
    ASSERT_TRUE(eventually([&] { return m_events->count() == 2; }));
    EXPECT_EQ(threadOfNextSubmit(), replacement);
    EXPECT_EQ(m_events->all(), (std::vector<QString>{"stalled", "stalled"}));
    EXPECT_TRUE(isNotResponding(*await(first)));
    EXPECT_TRUE(isNotResponding(*await(second)));
}

TEST_F(BoundedAudioQueueTest, EitherOfTwoHungCallsReturningRestoresHealth) {
    auto queue = makeQueue();
    auto a = hang(), b = hang();
    auto first = queue.run<int, QString>(false, hangingWork(a), lateHandler());
    ASSERT_TRUE(m_clock.waitForSleepers(1));
    m_clock.elapseOne();
    ASSERT_TRUE(await(first));
    auto second = queue.run<int, QString>(false, hangingWork(b), lateHandler());  // on the replacement
    ASSERT_TRUE(eventually([&] { return b->hasStarted(); }));
    ASSERT_TRUE(m_clock.waitForSleepers(1));
    m_clock.elapseOne();
    ASSERT_TRUE(await(second));
    b->finish(2);
    ASSERT_TRUE(eventually([&] { return m_events->count() == 4; }));
    EXPECT_EQ(m_events->all(), (std::vector<QString>{"stalled", "stalled", "recovered late", "late 2"}));
    EXPECT_TRUE(queue.isHealthy());
}
