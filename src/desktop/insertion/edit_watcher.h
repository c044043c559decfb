#pragma once

#include "context/learning/pasted_span.h"
#include "desktop/accessibility/accessibility_bus.h"
#include "desktop/insertion/insertion_fields.h"
#include "desktop/insertion/insertion_target.h"
#include "desktop/x11/notification_observers.h"

#include <QTimer>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>

namespace quillora {

class EditWatcher;
class WorkspaceEvents;

// The change-observer registration of one edit watch, shared between the watcher (main thread)
// and the field reader's thread. A registration that comes after the watch ended drops itself.
class EditObservation : public std::enable_shared_from_this<EditObservation> {
public:
    explicit EditObservation(std::shared_ptr<AccessibilityBus> bus = AccessibilityBus::shared())
        : m_bus(std::move(bus)) {}
    ~EditObservation();

    // Registers for the field's text changes and destruction and the application's focus
    // changes; true when the registration stands.
    bool observe(const InsertionTarget& target);
    // Ends the registration; later registrations drop themselves.
    void invalidate();

    std::weak_ptr<EditWatcher> watcher;

private:
    struct Registration {
        std::optional<int> observer;
        bool invalidated = false;
    };
    std::shared_ptr<AccessibilityBus> m_bus;
    std::mutex m_mutex;
    Registration m_registration;
};

// Watches a pasted field for up to a minute to learn how the user corrects the transcript, and
// hands the latest wording found to its owner once, when it stops. Main thread.
class EditWatcher : public std::enable_shared_from_this<EditWatcher> {
public:
    using Anchors = EditWatcherAnchors;
    using Finish = std::function<void(std::optional<QString>)>;
    static constexpr double duration = 60.0;

    // Nothing, with nothing started, for an application whose field text is never read.
    [[nodiscard]] static std::shared_ptr<EditWatcher> make(const InsertionTarget& target, const PastedSpan& span,
                                                           std::int64_t location,
                                                           std::shared_ptr<InsertionFieldReading> fields, Finish finish,
                                                           WorkspaceEvents* workspace = nullptr,
                                                           std::shared_ptr<AccessibilityBus> bus = nullptr,
                                                           double seconds = duration);
    ~EditWatcher();
    EditWatcher(const EditWatcher&) = delete;
    EditWatcher& operator=(const EditWatcher&) = delete;

    void stop();
    // One notification of the field or its application: "AXValueChanged", "AXUIElementDestroyed"
    // or "AXFocusedUIElementChanged".
    void changed(const QString& name);

    [[nodiscard]] bool isRunning() const { return bool(m_finish); }
    [[nodiscard]] std::int64_t changes() const { return m_changes; }
    [[nodiscard]] const std::optional<QString>& latest() const { return m_latest; }
    [[nodiscard]] const std::shared_ptr<EditObservation>& observation() const { return m_observation; }

private:
    EditWatcher(const InsertionTarget& target, const PastedSpan& span, std::int64_t location,
                std::shared_ptr<InsertionFieldReading> fields, std::shared_ptr<EditObservation> observation);
    void read();
    static QCoro::Task<void> observeTask(std::weak_ptr<EditWatcher> weak, std::shared_ptr<InsertionFieldReading> fields,
                                         InsertionTarget target, std::shared_ptr<EditObservation> observation);
    static QCoro::Task<void> readTask(std::weak_ptr<EditWatcher> weak, std::shared_ptr<InsertionFieldReading> fields,
                                      InsertionTarget target, std::int64_t location, std::int64_t length,
                                      std::stop_token stop);
    static QCoro::Task<void> focusTask(std::weak_ptr<EditWatcher> weak, std::shared_ptr<InsertionFieldReading> fields,
                                       InsertionTarget target);
    void unregister();

    PastedSpan m_span;
    InsertionTarget m_target;
    std::shared_ptr<InsertionFieldReading> m_fields;
    std::int64_t m_location = 0;
    std::shared_ptr<EditObservation> m_observation;
    NotificationObservers m_observers;
    std::optional<QString> m_latest;
    std::unique_ptr<QTimer> m_timeout;
    std::optional<std::stop_source> m_reading;
    bool m_readAgain = false;
    Finish m_finish;
    std::int64_t m_changes = 0;
};

}  // namespace quillora
