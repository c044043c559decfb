#pragma once

#include "desktop/accessibility/accessibility_application.h"
#include "desktop/accessibility/accessibility_bus.h"
#include "desktop/accessibility/ax_element.h"
#include "foundation/concurrency.h"
#include "foundation/uptime_clock.h"

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUuid>

#include <map>
#include <memory>
#include <optional>
#include <stop_token>

namespace quillora {

class X11Workspace;

// A Boolean attribute as read: the code, and the value when it is a Boolean.
struct AccessibilityRead {
    AXError code = AXErrorCode::success;
    std::optional<bool> value;
    friend bool operator==(const AccessibilityRead&, const AccessibilityRead&) = default;
};

// The reads and writes of a preparation, each ending by its deadline (uptime seconds). A call
// made for a cancelled run answers the general failure without asking the application.
class AccessibilityPreparing {
public:
    virtual ~AccessibilityPreparing() = default;
    virtual QCoro::Task<AccessibilityRead> read(AccessibilityApplication application, QString attribute,
                                                double deadline, std::stop_token stop) = 0;
    virtual QCoro::Task<AXError> enable(AccessibilityApplication application, QString attribute, double deadline,
                                        std::stop_token stop) = 0;
};

// Makes the accessibility calls of the preparation on a thread of its own, one at a time.
class AccessibilityPreparationWorker : public AccessibilityPreparing {
public:
    explicit AccessibilityPreparationWorker(UptimeClock clock = UptimeClock(),
                                            std::shared_ptr<AccessibilityBus> bus = nullptr,
                                            X11Workspace* workspace = nullptr);

    QCoro::Task<AccessibilityRead> read(AccessibilityApplication application, QString attribute, double deadline,
                                        std::stop_token stop) override;
    QCoro::Task<AXError> enable(AccessibilityApplication application, QString attribute, double deadline,
                                std::stop_token stop) override;

    // The same, on the calling thread.
    [[nodiscard]] AccessibilityRead readNow(const AccessibilityApplication& application, const QString& attribute,
                                            double deadline, const std::stop_token& stop);
    [[nodiscard]] AXError enableNow(const AccessibilityApplication& application, const QString& attribute,
                                    double deadline, const std::stop_token& stop);

private:
    [[nodiscard]] std::pair<std::optional<AXElement>, AXError> application(const AccessibilityApplication& application,
                                                                           double deadline,
                                                                           const std::stop_token& stop);

    UptimeClock m_clock;
    std::shared_ptr<AccessibilityBus> m_bus;
    X11Workspace& m_workspace;
    std::shared_ptr<SerialExecutor> m_executor;
};

// One preparation run as its requester holds it.
class AccessibilityPreparationRun : public QObject {
    Q_OBJECT
public:
    void cancel() { m_stop.request_stop(); }
    [[nodiscard]] bool isCancelled() const { return m_stop.stop_requested(); }
    [[nodiscard]] bool isFinished() const { return m_finished; }
    [[nodiscard]] std::stop_token token() const { return m_stop.get_token(); }
    void finish() {
        if (m_finished) return;
        m_finished = true;
        Q_EMIT finished();
    }

Q_SIGNALS:
    void finished();

private:
    std::stop_source m_stop;
    bool m_finished = false;
};

// Asks applications for their full accessibility tree: sets "AXManualAccessibility" (or, where
// that is unsupported, "AXEnhancedUserInterface"), reads it back, and retries within a short
// budget, remembering per application what it does not support. Main thread.
class AccessibilityPreparation {
public:
    using Run = std::shared_ptr<AccessibilityPreparationRun>;

    static constexpr double budget = 2.0;
    static constexpr double coolDown = 2.0;
    static constexpr double pendingActivation = 2.25;
    static constexpr double attemptDelays[3] = {0.0, 0.15, 0.4};
    static inline const QString manualAccessibility = QStringLiteral("AXManualAccessibility");
    static inline const QString enhancedUserInterface = QStringLiteral("AXEnhancedUserInterface");

    AccessibilityPreparation();
    AccessibilityPreparation(std::shared_ptr<AccessibilityPreparing> worker, UptimeClock clock);
    ~AccessibilityPreparation();
    AccessibilityPreparation(const AccessibilityPreparation&) = delete;
    AccessibilityPreparation& operator=(const AccessibilityPreparation&) = delete;

    // True exactly when the permission has just been granted; withdrawing it forgets everything.
    bool updatePermission(bool allowed);
    // The run preparing the application, or nothing when no run is wanted.
    Run request(const AccessibilityApplication& application);
    void discard(const AccessibilityApplication& application);
    void shutdown();

    // For tests: whether an entry is kept for the application.
    [[nodiscard]] bool holds(const AccessibilityApplication& application) const {
        return m_entries.contains(application);
    }

private:
    enum class AttributeStep { settled, retry, stop };
    struct Entry {
        QUuid generation;
        QSet<QString> unsupported;
        std::map<QString, double> pendingActivationUntil;
        Run task;
        std::optional<double> finishedAt;
    };
    struct Alive {};

    void cancelAll();
    [[nodiscard]] bool current(const AccessibilityApplication& application, const QUuid& generation) const;
    static QCoro::Task<void> recover(std::weak_ptr<Alive> alive, AccessibilityPreparation* self,
                                     AccessibilityApplication application, QUuid generation, Run run);
    QCoro::Task<bool> waitForAttempt(int attempt, double deadline, std::stop_token stop);
    void markUnsupported(const AccessibilityApplication& application, const QString& attribute);
    // Nothing when the controller went away meanwhile.
    static QCoro::Task<AttributeStep> attribute(std::weak_ptr<Alive> alive, AccessibilityPreparation* self,
                                                AccessibilityApplication application, QString attribute,
                                                QUuid generation, double started, int attempt, Run run);
    static QCoro::Task<AttributeStep> enableAttribute(std::weak_ptr<Alive> alive, AccessibilityPreparation* self,
                                                      AccessibilityApplication application, QString attribute,
                                                      QUuid generation, double deadline, int attempt, Run run);
    static void log(const AccessibilityApplication& application, const QString& attribute, const QString& operation,
                    AXError code, int attempt);

    std::shared_ptr<AccessibilityPreparing> m_worker;
    UptimeClock m_clock;
    QHash<AccessibilityApplication, Entry> m_entries;
    bool m_trusted = false;
    bool m_stopped = false;
    std::shared_ptr<Alive> m_alive = std::make_shared<Alive>();
};

}  // namespace quillora
