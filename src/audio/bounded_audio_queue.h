#pragma once

#include "foundation/uptime_clock.h"

#include <QFuture>
#include <QPromise>
#include <QString>

#include <atomic>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <variant>

namespace quillora {

// A serial queue on a thread of its own that can be abandoned: dropping the handle lets the
// thread finish what it holds (a hung call included) and end by itself, never joined. The
// foundation's SerialExecutor joins its thread on destruction, which a hung call would block.
class AudioDispatchQueue {
public:
    explicit AudioDispatchQueue(const QString& label);
    ~AudioDispatchQueue();
    AudioDispatchQueue(const AudioDispatchQueue&) = delete;
    AudioDispatchQueue& operator=(const AudioDispatchQueue&) = delete;

    void post(std::function<void()> job);

private:
    struct State;
    std::shared_ptr<State> m_state;
};

// Runs blocking audio-system calls one at a time and lets each caller wait at most `timeout`.
// A call that overruns releases its caller with NotResponding, marks the queue unhealthy and
// swaps in a fresh queue so later calls don't wait behind the hung one; the hung call's value,
// should it come, goes to a late handler. Health comes back with a late return or a device change.
class BoundedAudioQueue {
public:
    enum class Recovery { lateReturn, deviceChange };
    struct NotResponding {
        bool operator==(const NotResponding&) const = default;
    };
    template <typename E>
    using Failure = std::variant<NotResponding, E>;
    template <typename T, typename E>
    using Outcome = std::expected<T, Failure<E>>;

    BoundedAudioQueue(QString label, UptimeClock::Duration timeout, UptimeClock clock, std::function<void()> stalled,
                      std::function<void(Recovery)> recovered);

    [[nodiscard]] bool isHealthy() const { return m_shared->healthy.load(); }

    // Suspends nothing itself: the returned future finishes when the work ends or the time-out
    // elapses, whichever is first. The time-out counts from the dispatch.
    template <typename T, typename E>
    QFuture<Outcome<T, E>> run(bool refusingWhenStalled, std::function<std::expected<T, E>()> work,
                               std::function<void(T)> late = {});

    // Queues work without a time-out, health check or result.
    void submit(std::function<void()> job);

    void deviceChanged();

private:
    struct Shared {
        QString label;
        UptimeClock::Duration timeout;
        UptimeClock clock;
        std::function<void()> stalled;
        std::function<void(Recovery)> recovered;
        std::mutex lock;  // guards `current` only
        std::shared_ptr<AudioDispatchQueue> current;
        std::atomic<bool> healthy{true};

        std::shared_ptr<AudioDispatchQueue> currentQueue();
        void stall(const std::shared_ptr<AudioDispatchQueue>& queue);
        void lateReturn();
    };

    // The one caller of a run; whichever side finishes it first wins.
    template <typename R>
    struct Race {
        std::mutex lock;
        std::optional<QPromise<R>> continuation;
        bool finish(R outcome, const std::function<void()>& winning = {}) {
            std::optional<QPromise<R>> taken;
            {
                std::lock_guard guard(lock);
                taken.swap(continuation);
            }
            if (!taken) return false;
            if (winning) winning();
            taken->addResult(std::move(outcome));
            taken->finish();
            return true;
        }
    };

    static void startTimeout(std::function<void()> task);

    std::shared_ptr<Shared> m_shared;
};

template <typename T, typename E>
QFuture<BoundedAudioQueue::Outcome<T, E>> BoundedAudioQueue::run(bool refusingWhenStalled,
                                                                 std::function<std::expected<T, E>()> work,
                                                                 std::function<void(T)> late) {
    using R = Outcome<T, E>;
    if (refusingWhenStalled && !m_shared->healthy.load()) {
        QPromise<R> refused;
        auto future = refused.future();
        refused.start();
        refused.addResult(R(std::unexpect, NotResponding{}));
        refused.finish();
        return future;
    }
    const auto queue = m_shared->currentQueue();
    auto race = std::make_shared<Race<R>>();
    race->continuation.emplace();
    auto future = race->continuation->future();
    race->continuation->start();

    queue->post([shared = m_shared, race, work = std::move(work), late = std::move(late)] {
        std::expected<T, E> value = work();
        R outcome = value ? R(*value) : R(std::unexpect, value.error());
        if (race->finish(std::move(outcome))) return;
        shared->lateReturn();
        if (value && late) late(std::move(*value));
    });
    startTimeout([shared = m_shared, race, queue] {
        shared->clock.sleep(shared->timeout);
        race->finish(R(std::unexpect, NotResponding{}), [&] { shared->stall(queue); });
    });
    return future;
}

}  // namespace quillora
