#include "desktop/shortcut/shortcut_action.h"

#include "foundation/concurrency.h"

namespace quillora {

void ShortcutActionStream::yield(const ShortcutAction& action) {
    {
        std::lock_guard lock(m_mutex);
        m_buffer.push_back(action);
        if (m_drainQueued) return;
        m_drainQueued = true;
    }
    runOnMainThread(this, [this] { drain(); });
}

void ShortcutActionStream::setConsumer(Consumer consumer) {
    m_consumer = std::move(consumer);
    std::lock_guard lock(m_mutex);
    if (!m_buffer.empty() && !m_drainQueued) {
        m_drainQueued = true;
        runOnMainThread(this, [this] { drain(); });
    }
}

void ShortcutActionStream::clearConsumer() { m_consumer = nullptr; }

void ShortcutActionStream::drain() {
    for (;;) {
        ShortcutAction action;
        {
            std::lock_guard lock(m_mutex);
            if (m_buffer.empty() || !m_consumer) {
                m_drainQueued = false;
                return;
            }
            action = m_buffer.front();
            m_buffer.pop_front();
        }
        // Copied, so a consumer that detaches itself mid-call stays alive until it returns.
        auto consumer = m_consumer;
        consumer(action);
    }
}

}  // namespace quillora
