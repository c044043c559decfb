#pragma once

#include "foundation/uptime_clock.h"

#include <QCoroTimer>
#include <QTimer>

#include <atomic>
#include <memory>

namespace quillora::test {

// A clock the test sets by hand. Sleeping returns at once (false when already cancelled) and, when
// `advancesOnSleep` is on, moves `now` forward by the slept duration.
class FakeClock {
public:
    explicit FakeClock(double start = 1000.0) : m_state(std::make_shared<State>()) { m_state->now = start; }

    void set(double seconds) { m_state->now = seconds; }
    void advance(double seconds) { m_state->now = m_state->now.load() + seconds; }
    [[nodiscard]] double now() const { return m_state->now; }
    void setAdvancesOnSleep(bool on) { m_state->advancesOnSleep = on; }
    [[nodiscard]] int sleepCount() const { return m_state->sleeps; }

    [[nodiscard]] UptimeClock clock() const {
        auto state = m_state;
        return UptimeClock([state] { return state->now.load(); },
                           [state](UptimeClock::Duration d, std::stop_token stop) { return state->slept(d, stop); },
                           [state](UptimeClock::Duration d, std::stop_token stop) -> QCoro::Task<bool> {
                               co_return state->slept(d, stop);
                           });
    }

    // A clock whose asynchronous sleep lasts until the test moves `now` to its end (looked at every
    // millisecond on the event loop), so a wait can be raced against what the test does meanwhile.
    [[nodiscard]] UptimeClock waitingClock() const {
        auto state = m_state;
        return UptimeClock(
            [state] { return state->now.load(); },
            [state](UptimeClock::Duration d, std::stop_token stop) { return state->slept(d, stop); },
            [state](UptimeClock::Duration d, std::stop_token stop) { return waitFor(state, d, std::move(stop)); });
    }

private:
    struct State {
        std::atomic<double> now{0};
        std::atomic<bool> advancesOnSleep{false};
        std::atomic<int> sleeps{0};
        bool slept(UptimeClock::Duration d, const std::stop_token& stop) {
            ++sleeps;
            if (stop.stop_requested()) return false;
            if (advancesOnSleep) now = now.load() + d.count();
            return true;
        }
    };
    // Takes the state by value: the frame outlives the clock that started it.
    static QCoro::Task<bool> waitFor(std::shared_ptr<State> state, UptimeClock::Duration d, std::stop_token stop) {
        ++state->sleeps;
        const double end = state->now.load() + d.count();
        while (state->now.load() < end) {
            if (stop.stop_requested()) co_return false;
            QTimer tick;
            tick.setSingleShot(true);
            tick.start(1);
            co_await tick;
        }
        co_return !stop.stop_requested();
    }

    std::shared_ptr<State> m_state;
};

}  // namespace quillora::test
