#pragma once

#include "kit/shortcut/shortcut_binding.h"

#include <QObject>

#include <deque>
#include <functional>
#include <mutex>

namespace quillora {

// The message of both shortcut listeners to the handler.
struct ShortcutAction {
    enum class Kind {
        captured,
        availability,
        pressed,
        released,
        interrupted,
        captureCancelled,
        heldAlone,
        combined,
        tapped,
        escape,
        accessibilityLost,
    };
    Kind kind = Kind::pressed;
    ShortcutBinding binding;  // captured
    bool available = false;   // availability

    static ShortcutAction of(Kind kind) { return {kind, {}, false}; }
    static ShortcutAction captured(ShortcutBinding binding) { return {Kind::captured, binding, false}; }
    static ShortcutAction availability(bool available) { return {Kind::availability, {}, available}; }

    friend bool operator==(const ShortcutAction& a, const ShortcutAction& b) {
        if (a.kind != b.kind) return false;
        if (a.kind == Kind::captured) return a.binding == b.binding;
        if (a.kind == Kind::availability) return a.available == b.available;
        return true;
    }
};

// The one unbounded stream of actions: any thread yields, the main thread drains them in the order
// they were yielded. Actions yielded while no consumer is attached wait in the buffer; yielding
// never blocks.
class ShortcutActionStream : public QObject {
    Q_OBJECT
public:
    using Consumer = std::function<void(const ShortcutAction&)>;

    explicit ShortcutActionStream(QObject* parent = nullptr) : QObject(parent) {}

    void yield(const ShortcutAction& action);
    // Main thread. A second consumer replaces the first: the stream has exactly one.
    void setConsumer(Consumer consumer);
    void clearConsumer();
    [[nodiscard]] bool hasConsumer() const { return bool(m_consumer); }

private:
    void drain();

    std::mutex m_mutex;
    std::deque<ShortcutAction> m_buffer;
    bool m_drainQueued = false;
    Consumer m_consumer;
};

}  // namespace quillora
