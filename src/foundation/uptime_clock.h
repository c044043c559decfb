#pragma once

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <stop_token>

namespace quillora {

// The injectable clock every waiting or measuring component takes. `now` counts awake time only
// (CLOCK_MONOTONIC); the default sleeps count time spent suspended too (CLOCK_BOOTTIME), so a wait
// ends at the right wall-clock moment after the machine sleeps.
//
// `sleep` blocks the calling worker thread; `sleepAsync` suspends a main-thread coroutine. Both
// return false when the stop token is triggered before the duration has passed.
class UptimeClock {
public:
    using Duration = std::chrono::duration<double>;
    using NowFunction = std::function<double()>;
    using SleepFunction = std::function<bool(Duration, std::stop_token)>;
    using AsyncSleepFunction = std::function<QCoro::Task<bool>(Duration, std::stop_token)>;

    explicit UptimeClock(NowFunction now = {}, SleepFunction sleep = {}, AsyncSleepFunction sleepAsync = {});

    [[nodiscard]] double now() const { return m_now(); }
    bool sleep(Duration duration, std::stop_token stop = {}) const { return m_sleep(duration, std::move(stop)); }
    [[nodiscard]] QCoro::Task<bool> sleepAsync(Duration duration, std::stop_token stop = {}) const {
        return m_sleepAsync(duration, std::move(stop));
    }

    [[nodiscard]] static double systemUptime();
    static bool continuousSleep(Duration duration, std::stop_token stop);
    [[nodiscard]] static QCoro::Task<bool> continuousSleepAsync(Duration duration, std::stop_token stop);

private:
    NowFunction m_now;
    SleepFunction m_sleep;
    AsyncSleepFunction m_sleepAsync;
};

}  // namespace quillora
