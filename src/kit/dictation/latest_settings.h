#pragma once

#include <QThreadPool>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>

namespace quillora {

// Applies settings to a slow consumer without queueing every intermediate value: values are
// applied one at a time in the order sent, and of several values sent while one is being applied
// only the newest is applied next.
//
// `apply` runs on a worker thread of the shared pool and returns once the value is applied; a
// consumer that must touch main-thread state hops there itself. Releasing the object drops a
// value still waiting and tells a running `apply` through its stop token, without waiting for it.
template <typename T>
class LatestSettings {
public:
    using Apply = std::function<void(const T&, std::stop_token)>;

    explicit LatestSettings(Apply apply) : m_state(std::make_shared<State>(std::move(apply))) {}
    ~LatestSettings() {
        std::lock_guard lock(m_state->mutex);
        m_state->pending.reset();
        m_state->stop.request_stop();
    }
    LatestSettings(const LatestSettings&) = delete;
    LatestSettings& operator=(const LatestSettings&) = delete;

    // Never waits: the value replaces any value still waiting.
    void send(T value) {
        std::lock_guard lock(m_state->mutex);
        m_state->pending = std::move(value);
        if (m_state->draining) return;
        m_state->draining = true;
        QThreadPool::globalInstance()->start([state = m_state] { drain(*state); });
    }

private:
    struct State {
        explicit State(Apply apply) : apply(std::move(apply)) {}
        Apply apply;
        std::mutex mutex;
        std::optional<T> pending;
        bool draining = false;
        std::stop_source stop;
    };

    // The one consumer: runs while values keep arriving and ends when none is waiting.
    static void drain(State& state) {
        for (;;) {
            std::optional<T> value;
            {
                std::lock_guard lock(state.mutex);
                if (!state.pending || state.stop.stop_requested()) {
                    state.draining = false;
                    return;
                }
                value.swap(state.pending);
            }
            state.apply(*value, state.stop.get_token());
        }
    }

    std::shared_ptr<State> m_state;
};

}  // namespace quillora
