/*
 * Drives ContextGathering with sources whose timing the tests control, and checks which hints a
 * waiter gets, in what order, and how often it is resumed. A recipe's start() asks its sources
 * right away; a ScriptedSource then suspends on its Gate until the test opens it, which fixes the
 * order of arrival, while a ThreadedSource answers from another thread so that arrivals race.
 * Several waiters can call hints() on one gathering, each with its own deadline or none. The outer
 * coroutines run under runTask, which reports whether they finished.
 */
#include "context/contexts/context_gathering.h"

#include "support/async_test.h"
#include "support/fake_clock.h"

#include <QCoreApplication>
#include <QCoroTimer>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <coroutine>
#include <random>
#include <thread>

namespace quillora {
namespace {

using test::runTask;

// A one-shot event a coroutine can wait for; opening it resumes the waiters in place.
class Gate {
public:
    // Refers to the gate, so the task machinery may copy it.
    struct Wait {
        Gate* gate;
        // A gate that is already open does not suspend its waiter, so open() may come before or
        // after the wait.
        [[nodiscard]] bool await_ready() const noexcept { return gate->m_open; }
        void await_suspend(std::coroutine_handle<> handle) const { gate->m_waiting.push_back(handle); }
        void await_resume() const noexcept {}
    };
    [[nodiscard]] Wait wait() { return Wait{this}; }

    void open() {
        m_open = true;
        // The list is taken out first, so resumed code that waits or opens again cannot change the
        // vector being looped over, and a second open() finds no old handles to resume twice.
        auto waiting = std::move(m_waiting);
        for (auto handle : waiting) handle.resume();
    }

private:
    bool m_open = false;
    std::vector<std::coroutine_handle<>> m_waiting;
};

// A source that answers when the test opens its gate.
class ScriptedSource final : public ContextSource {
public:
    explicit ScriptedSource(QList<Hint> answer) : answer(std::move(answer)) {}

    // The call is counted before suspending, but the token is read only after the gate opens, so
    // `cancelled` tells whether the stop came before the answer. Members are used after the
    // resumption, so the source must outlive the wait.
    QCoro::Task<QList<Hint>> hints(std::stop_token stop) override {
        ++calls;
        auto opening = gate.wait();
        co_await opening;
        cancelled = stop.stop_requested();
        co_return answer;
    }

    QList<Hint> answer;
    Gate gate;
    int calls = 0;
    bool cancelled = false;
};

Hint term(const QString& text) { return Hint(text, Hint::Kind::term); }

std::shared_ptr<ScriptedSource> scripted(const QString& text) {
    return std::make_shared<ScriptedSource>(QList<Hint>{term(text)});
}

ContextRecipe recipeOf(const QList<std::shared_ptr<ScriptedSource>>& sources) {
    ContextRecipe recipe;
    for (const auto& source : sources) recipe.sources.append(source);
    return recipe;
}

// Lets queued resumptions run.
QCoro::Task<void> nextTurn() {
    QTimer timer;
    timer.setSingleShot(true);
    // A zero timer fires from the event loop and not inside start(), so control goes back to the
    // loop at least once before this coroutine continues.
    timer.start(0);
    co_await timer;
}

// The waiter is already pending when the gates open, third, first, then second. Answers arriving
// as three, one, two must still be listed as one, two, three.
QCoro::Task<QList<Hint>> answersInOrder312(QList<std::shared_ptr<ScriptedSource>> sources) {
    const auto gathering = recipeOf(sources).start();
    auto waiting = gathering->hints(std::nullopt);
    sources[2]->gate.open();
    sources[0]->gate.open();
    sources[1]->gate.open();
    co_return co_await waiting;
}

TEST(ContextGathering, ListsHintsInSourceOrderWhateverTheOrderOfArrival) {
    std::optional<QList<Hint>> hints;
    ASSERT_TRUE(runTask(answersInOrder312({scripted("one"), scripted("two"), scripted("three")}), hints).finished);
    EXPECT_EQ(*hints, (QList<Hint>{term("one"), term("two"), term("three")}));
}

QCoro::Task<QList<Hint>> emptyRecipe(std::optional<double> deadline) {
    const auto gathering = ContextRecipe::empty().start();
    auto waiting = gathering->hints(deadline);
    co_return co_await waiting;
}

TEST(ContextGathering, AnEmptyRecipeAnswersAtOnce) {
    // With no sources to wait for, the far deadline must not be waited out: both cases have to end
    // within 500 ms.
    for (const auto deadline : {std::optional<double>(), std::optional<double>(1e9)}) {
        std::optional<QList<Hint>> hints;
        ASSERT_TRUE(runTask(emptyRecipe(deadline), hints, std::chrono::milliseconds(500)).finished);
        EXPECT_TRUE(hints->isEmpty());
    }
}

struct TwoWaiters {
    QList<Hint> early;
    QList<Hint> full;
    int earlyResumes = 0;
    int fullResumes = 0;
};

// The count rises only past the co_await, so a waiter that is not resumed leaves it at 0. The
// shared_ptr is taken by value and keeps the gathering alive in the coroutine's frame; `out` and
// `resumes` are borrowed and must outlive it.
QCoro::Task<void> countResumes(std::shared_ptr<ContextGathering> gathering, std::optional<double> deadline,
                               QList<Hint>* out, int* resumes) {
    auto waiting = gathering->hints(deadline);
    *out = co_await waiting;
    ++*resumes;
}

QCoro::Task<void> passedDeadlineAndNoDeadline(QList<std::shared_ptr<ScriptedSource>> sources, TwoWaiters* result) {
    test::FakeClock clock;
    const auto gathering = recipeOf(sources).start(clock.clock());
    // b answers before either waiter asks, so it is the one hint present when the passed deadline
    // takes effect.
    sources[1]->gate.open();
    // Already passed: the timer runs once and the waiter gets what has arrived.
    auto early = countResumes(gathering, clock.now() - 1, &result->early, &result->earlyResumes);
    auto full = countResumes(gathering, std::nullopt, &result->full, &result->fullResumes);
    co_await early;
    // Now a and b are in but c is not. The turn that follows gives a premature resumption of the
    // patient waiter the chance to show up as a list without c.
    sources[0]->gate.open();
    co_await nextTurn();
    sources[2]->gate.open();
    co_await full;
    // One more turn lets any further resumption run before the test reads the counts.
    co_await nextTurn();
}

TEST(ContextGathering, ADeadlineWaiterAndAPatientWaiterAreEachResumedOnce) {
    TwoWaiters result;
    ASSERT_TRUE(runTask(passedDeadlineAndNoDeadline({scripted("a"), scripted("b"), scripted("c")}, &result)).finished);
    EXPECT_EQ(result.early, QList<Hint>{term("b")});
    EXPECT_EQ(result.full, (QList<Hint>{term("a"), term("b"), term("c")}));
    EXPECT_EQ(result.earlyResumes, 1);
    EXPECT_EQ(result.fullResumes, 1);
}

QCoro::Task<QList<Hint>> realDeadline(std::shared_ptr<ScriptedSource> slow, std::shared_ptr<ScriptedSource> fast) {
    const UptimeClock clock;
    const auto gathering = recipeOf({slow, fast}).start(clock);
    fast->gate.open();
    // The deadline is 50 ms away on the real clock. The slow gate stays shut until this wait is
    // over, so only the timer can end it.
    auto waiting = gathering->hints(clock.now() + 0.05);
    const QList<Hint> atDeadline = co_await waiting;
    // The late answer changes nothing already returned but reaches a later caller.
    slow->gate.open();
    auto later = gathering->hints(std::nullopt);
    const QList<Hint> afterwards = co_await later;
    // The extra hint marks the border between the two answers. After it slow comes first, because
    // source order counts even though slow arrived last.
    co_return atDeadline + QList<Hint>{term("|")} + afterwards;
}

TEST(ContextGathering, ASlowSourceIsLeftOutAtTheDeadlineAndSeenLater) {
    std::optional<QList<Hint>> hints;
    ASSERT_TRUE(runTask(realDeadline(scripted("slow"), scripted("fast")), hints).finished);
    EXPECT_EQ(*hints, (QList<Hint>{term("fast"), term("|"), term("slow"), term("fast")}));
}

QCoro::Task<QList<Hint>> cancelAfterAnswers(std::shared_ptr<ScriptedSource> first,
                                            std::shared_ptr<ScriptedSource> second) {
    const auto gathering = recipeOf({first, second}).start();
    first->gate.open();
    // The cancel falls between the two answers: first has already read its token and saw no stop,
    // while second is still suspended and finds the stop when its gate opens.
    gathering->cancel();
    second->gate.open();
    auto waiting = gathering->hints(std::nullopt);
    co_return co_await waiting;
}

TEST(ContextGathering, CancellingTellsTheSourcesButEveryAnswerStillCounts) {
    auto first = scripted("first");
    auto second = scripted("second");
    std::optional<QList<Hint>> hints;
    ASSERT_TRUE(runTask(cancelAfterAnswers(first, second), hints).finished);
    EXPECT_EQ(*hints, (QList<Hint>{term("first"), term("second")}));
    EXPECT_FALSE(first->cancelled);
    EXPECT_TRUE(second->cancelled);
}

TEST(ContextGathering, AnAnswerAfterTheGatheringIsGoneIsDropped) {
    auto source = scripted("late");
    { const auto gathering = recipeOf({source}).start(); }
    // The gathering ended with the block above while its source was still suspended, so this
    // answer has no gathering to go to. The test's own pointer keeps the source and its gate
    // alive, and the single call shows that start() asks without any waiter.
    source->gate.open();
    EXPECT_EQ(source->calls, 1);
}

// Resumes the awaiting coroutine on a thread of its own after a short random pause.
struct OnOtherThread {
    std::vector<std::jthread>* threads;
    std::mutex* mutex;
    int pauseMicroseconds;
    [[nodiscard]] bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) {
        // The pause is copied and the lambda does not capture `this`, because the new thread may
        // resume and finish the coroutine before await_suspend returns, and this awaiter lives in
        // that coroutine's frame.
        const int pause = pauseMicroseconds;
        const std::lock_guard lock(*mutex);
        threads->emplace_back([handle, pause] {
            std::this_thread::sleep_for(std::chrono::microseconds(pause));
            handle.resume();
        });
    }
    void await_resume() const noexcept {}
};

// Answers from a thread it adds to the borrowed vector, so the code after the co_await runs there.
// The vector and the mutex must outlive that thread.
class ThreadedSource final : public ContextSource {
public:
    ThreadedSource(QString text, std::vector<std::jthread>* threads, std::mutex* mutex, int pause)
        : m_text(std::move(text)), m_threads(threads), m_mutex(mutex), m_pause(pause) {}
    QCoro::Task<QList<Hint>> hints(std::stop_token) override {
        OnOtherThread hop{m_threads, m_mutex, m_pause};
        co_await hop;
        co_return QList<Hint>{term(m_text)};
    }

private:
    QString m_text;
    std::vector<std::jthread>* m_threads;
    std::mutex* m_mutex;
    int m_pause;
};

QCoro::Task<void> racingRounds(int rounds, int* wrong) {
    // The fixed seed repeats the same pauses on every run; how the threads are scheduled still
    // varies.
    std::mt19937 random(7);
    std::uniform_int_distribution<int> pause(0, 300);
    const UptimeClock clock;
    for (int round = 0; round < rounds; ++round) {
        std::vector<std::jthread> threads;
        std::mutex mutex;
        ContextRecipe recipe;
        for (const char* text : {"x", "y", "z"}) {
            recipe.sources.append(std::make_shared<ThreadedSource>(text, &threads, &mutex, pause(random)));
        }
        const auto gathering = recipe.start(clock);
        QList<Hint> early;
        QList<Hint> full;
        int earlyResumes = 0;
        int fullResumes = 0;
        // 0.0002 s is 200 microseconds, inside the pause range of 0 to 300, so the timer races
        // with the answers and the early list may hold anything from none to all three.
        auto timed = countResumes(gathering, clock.now() + 0.0002, &early, &earlyResumes);
        auto patient = countResumes(gathering, std::nullopt, &full, &fullResumes);
        co_await timed;
        co_await patient;
        co_await nextTurn();
        {
            const std::lock_guard lock(mutex);
            // Joining under the lock works because the threads do not take it: the mutex is locked
            // in await_suspend, and each source hops once. The join must come before the round's
            // vector and mutex go out of scope.
            for (auto& thread : threads) thread.join();
        }
        if (earlyResumes != 1 || fullResumes != 1 || full.size() != 3 || early.size() > 3) ++*wrong;
    }
}

TEST(ContextGathering, AnswersFromOtherThreadsResumeEveryWaiterExactlyOnce) {
    int wrong = 0;
    ASSERT_TRUE(runTask(racingRounds(100, &wrong), std::chrono::seconds(60)).finished);
    EXPECT_EQ(wrong, 0);
}

}  // namespace
}  // namespace quillora
