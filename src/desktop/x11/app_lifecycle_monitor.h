#pragma once

#include "desktop/accessibility/accessibility_application.h"
#include "desktop/x11/notification_observers.h"
#include "kit/dictation/dictation_note.h"

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace quillora {

class WorkspaceEvents;

// The session's notifications: logind's PrepareForSleep, our session going inactive or asked to
// lock, and the screen saver turning on.
class SessionEvents : public QObject {
    Q_OBJECT
public:
    // Empty addresses: the environment's system and session buses.
    explicit SessionEvents(const QString& systemAddress = {}, const QString& sessionAddress = {},
                           QObject* parent = nullptr);
    ~SessionEvents() override;

Q_SIGNALS:
    void willSleep();
    void sessionDidResignActive();
    void screenIsLocked();

private Q_SLOTS:
    void prepareForSleep(bool sleeping);
    void sessionPropertiesChanged(const QString& interface, const QVariantMap& changed, const QStringList& invalidated);
    void lock();
    void screenSaverActiveChanged(bool active);

private:
    std::optional<QDBusConnection> m_system;
    std::optional<QDBusConnection> m_session;
};

// Turns the platform's notifications into four callbacks on the main thread: another application
// became active or quit, the computer goes to sleep or locks, this program became active or not.
class AppLifecycleMonitor {
public:
    struct Centers {
        WorkspaceEvents* workspace = nullptr;  // the shared one when absent
        SessionEvents* distributed = nullptr;  // one of the monitor's own when absent
        QObject* local = nullptr;              // the GUI application when absent
    };

    AppLifecycleMonitor(Centers centers, std::function<void(const AccessibilityApplication&)> onActivation,
                        std::function<void(const AccessibilityApplication&)> onTermination,
                        std::function<void(DictationNote::Reason)> onSuspend, std::function<void(bool)> onActiveChange);
    ~AppLifecycleMonitor();
    AppLifecycleMonitor(const AppLifecycleMonitor&) = delete;
    AppLifecycleMonitor& operator=(const AppLifecycleMonitor&) = delete;

private:
    NotificationObservers m_observers;
    std::unique_ptr<SessionEvents> m_ownSession;
};

}  // namespace quillora
