#include "audio/bounded_audio_queue.h"

#include <condition_variable>
#include <deque>

namespace quillora {

struct AudioDispatchQueue::State {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> jobs;
    bool closed = false;
};

AudioDispatchQueue::AudioDispatchQueue(const QString& label) : m_state(std::make_shared<State>()) {
    std::thread worker([state = m_state, name = label.left(15).toStdString()] {
        pthread_setname_np(pthread_self(), name.c_str());
        std::unique_lock guard(state->mutex);
        for (;;) {
            state->wake.wait(guard, [&] { return state->closed || !state->jobs.empty(); });
            if (state->jobs.empty()) return;  // closed and drained
            auto job = std::move(state->jobs.front());
            state->jobs.pop_front();
            guard.unlock();
            job();
            job = nullptr;
            guard.lock();
        }
    });
    worker.detach();
}

AudioDispatchQueue::~AudioDispatchQueue() {
    {
        std::lock_guard guard(m_state->mutex);
        m_state->closed = true;
    }
    m_state->wake.notify_one();
}

void AudioDispatchQueue::post(std::function<void()> job) {
    {
        std::lock_guard guard(m_state->mutex);
        m_state->jobs.push_back(std::move(job));
    }
    m_state->wake.notify_one();
}

BoundedAudioQueue::BoundedAudioQueue(QString label, UptimeClock::Duration timeout, UptimeClock clock,
                                     std::function<void()> stalled, std::function<void(Recovery)> recovered)
    : m_shared(std::make_shared<Shared>()) {
    m_shared->label = std::move(label);
    m_shared->timeout = timeout;
    m_shared->clock = std::move(clock);
    m_shared->stalled = std::move(stalled);
    m_shared->recovered = std::move(recovered);
    m_shared->current = std::make_shared<AudioDispatchQueue>(m_shared->label);
}

std::shared_ptr<AudioDispatchQueue> BoundedAudioQueue::Shared::currentQueue() {
    std::lock_guard guard(lock);
    return current;
}

void BoundedAudioQueue::Shared::stall(const std::shared_ptr<AudioDispatchQueue>& queue) {
    healthy.store(false);
    {
        std::lock_guard guard(lock);
        // An earlier stall may have swapped the queue already.
        if (current == queue) current = std::make_shared<AudioDispatchQueue>(label);
    }
    if (stalled) stalled();
}

void BoundedAudioQueue::Shared::lateReturn() {
    if (!healthy.exchange(true) && recovered) recovered(Recovery::lateReturn);
}

void BoundedAudioQueue::submit(std::function<void()> job) { m_shared->currentQueue()->post(std::move(job)); }

void BoundedAudioQueue::deviceChanged() {
    if (!m_shared->healthy.exchange(true) && m_shared->recovered) m_shared->recovered(Recovery::deviceChange);
}

void BoundedAudioQueue::startTimeout(std::function<void()> task) {
    // Each run's time-out sleeps on a thread of its own, so a waiting caller holds no audio queue.
    std::thread(std::move(task)).detach();
}

}  // namespace quillora
