#pragma once

#include <QCoreApplication>
#include <QObject>

#include <functional>
#include <mutex>
#include <vector>

namespace quillora {

// Registrations of handlers for notifications (Qt signals of the system's event sources), each
// run on the main thread, removed all at once. Safe to use from any thread; releasing the list
// removes nothing by itself.
class NotificationObservers {
public:
    struct Observer {
        QObject* center = nullptr;
        QMetaObject::Connection token;
    };

    template <typename Center, typename Signal, typename Block>
    void observe(Center* center, Signal signal, Block block) {
        auto token = QObject::connect(center, signal, QCoreApplication::instance(), std::move(block));
        std::lock_guard lock(m_mutex);
        m_observers.push_back({center, token});
    }

    void removeAll() {
        std::lock_guard lock(m_mutex);
        for (auto& observer : m_observers) QObject::disconnect(observer.token);
        m_observers.clear();
    }

    [[nodiscard]] std::size_t count() const {
        std::lock_guard lock(m_mutex);
        return m_observers.size();
    }

private:
    mutable std::mutex m_mutex;
    std::vector<Observer> m_observers;
};

}  // namespace quillora
