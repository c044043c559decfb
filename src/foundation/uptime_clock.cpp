#include "foundation/uptime_clock.h"

#include <QCoroTimer>
#include <QTimer>

#include <condition_variable>
#include <ctime>
#include <memory>
#include <mutex>

namespace quillora {

namespace {

double readClock(clockid_t id) {
    timespec ts{};
    clock_gettime(id, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

}  // namespace

UptimeClock::UptimeClock(NowFunction now, SleepFunction sleep, AsyncSleepFunction sleepAsync)
    : m_now(now ? std::move(now) : NowFunction(&UptimeClock::systemUptime)),
      m_sleep(sleep ? std::move(sleep) : SleepFunction(&UptimeClock::continuousSleep)),
      m_sleepAsync(sleepAsync ? std::move(sleepAsync) : AsyncSleepFunction(&UptimeClock::continuousSleepAsync)) {}

double UptimeClock::systemUptime() { return readClock(CLOCK_MONOTONIC); }

bool UptimeClock::continuousSleep(Duration duration, std::stop_token stop) {
    const double deadline = readClock(CLOCK_BOOTTIME) + duration.count();
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    // Waits in slices of at most one second: the condition variable measures on the monotonic
    // clock, which stops while the machine is suspended.
    for (;;) {
        const double left = deadline - readClock(CLOCK_BOOTTIME);
        if (left <= 0) return !stop.stop_requested();
        const auto slice = std::chrono::duration<double>(std::min(left, 1.0));
        if (wake.wait_for(lock, stop, slice, [] { return false; }), stop.stop_requested()) return false;
    }
}

QCoro::Task<bool> UptimeClock::continuousSleepAsync(Duration duration, std::stop_token stop) {
    const double deadline = readClock(CLOCK_BOOTTIME) + duration.count();
    for (;;) {
        if (stop.stop_requested()) co_return false;
        const double left = deadline - readClock(CLOCK_BOOTTIME);
        if (left <= 0) co_return true;
        // Short slices let a stop request end the wait promptly without a cross-thread wake-up.
        const auto slice = std::chrono::milliseconds(std::max<long>(1, long(std::min(left, 0.05) * 1000.0)));
        QTimer timer;
        timer.setSingleShot(true);
        timer.start(slice);
        co_await timer;
    }
}

}  // namespace quillora
