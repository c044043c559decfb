#include "desktop/x11/app_lifecycle_monitor.h"

#include "desktop/x11/workspace_events.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QGuiApplication>
#include <QUuid>

#include <unistd.h>

namespace quillora {

namespace {

const QString login1 = QStringLiteral("org.freedesktop.login1");

std::optional<QDBusConnection> connectTo(const QString& address, QDBusConnection::BusType type, const QString& prefix) {
    auto connection = address.isEmpty()
                          ? QDBusConnection::connectToBus(type, prefix + QUuid::createUuid().toString())
                          : QDBusConnection::connectToBus(address, prefix + QUuid::createUuid().toString());
    if (!connection.isConnected()) return std::nullopt;
    return connection;
}

}  // namespace

SessionEvents::SessionEvents(const QString& systemAddress, const QString& sessionAddress, QObject* parent)
    : QObject(parent) {
    m_system = connectTo(systemAddress, QDBusConnection::SystemBus, QStringLiteral("quillora-system-"));
    if (m_system) {
        m_system->connect(login1, QStringLiteral("/org/freedesktop/login1"),
                          QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"), this,
                          SLOT(prepareForSleep(bool)));
        auto call = QDBusMessage::createMethodCall(login1, QStringLiteral("/org/freedesktop/login1"),
                                                   QStringLiteral("org.freedesktop.login1.Manager"),
                                                   QStringLiteral("GetSessionByPID"));
        call << quint32(::getpid());
        QDBusReply<QDBusObjectPath> reply = m_system->call(call, QDBus::Block, 500);
        const auto path =
            reply.isValid() ? reply.value().path() : QStringLiteral("/org/freedesktop/login1/session/auto");
        m_system->connect(login1, path, QStringLiteral("org.freedesktop.DBus.Properties"),
                          QStringLiteral("PropertiesChanged"), this,
                          SLOT(sessionPropertiesChanged(QString, QVariantMap, QStringList)));
        m_system->connect(login1, path, QStringLiteral("org.freedesktop.login1.Session"), QStringLiteral("Lock"), this,
                          SLOT(lock()));
    }
    m_session = connectTo(sessionAddress, QDBusConnection::SessionBus, QStringLiteral("quillora-session-events-"));
    if (m_session) {
        m_session->connect(QStringLiteral("org.freedesktop.ScreenSaver"),
                           QStringLiteral("/org/freedesktop/ScreenSaver"),
                           QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("ActiveChanged"), this,
                           SLOT(screenSaverActiveChanged(bool)));
    }
}

SessionEvents::~SessionEvents() {
    if (m_system) QDBusConnection::disconnectFromBus(m_system->name());
    if (m_session) QDBusConnection::disconnectFromBus(m_session->name());
}

void SessionEvents::prepareForSleep(bool sleeping) {
    if (sleeping) Q_EMIT willSleep();
}

void SessionEvents::sessionPropertiesChanged(const QString& interface, const QVariantMap& changed, const QStringList&) {
    if (interface != QStringLiteral("org.freedesktop.login1.Session")) return;
    const auto active = changed.value(QStringLiteral("Active"));
    if (active.isValid() && !active.toBool()) Q_EMIT sessionDidResignActive();
}

void SessionEvents::lock() { Q_EMIT screenIsLocked(); }

void SessionEvents::screenSaverActiveChanged(bool active) {
    if (active) Q_EMIT screenIsLocked();
}

AppLifecycleMonitor::AppLifecycleMonitor(Centers centers,
                                         std::function<void(const AccessibilityApplication&)> onActivation,
                                         std::function<void(const AccessibilityApplication&)> onTermination,
                                         std::function<void(DictationNote::Reason)> onSuspend,
                                         std::function<void(bool)> onActiveChange) {
    auto* workspace = centers.workspace ? centers.workspace : &WorkspaceEvents::shared();
    auto* session = centers.distributed;
    if (!session) {
        m_ownSession = std::make_unique<SessionEvents>();
        session = m_ownSession.get();
    }
    m_observers.observe(workspace, &WorkspaceEvents::didActivateApplication,
                        [onActivation](const AccessibilityApplication& app) { onActivation(app); });
    m_observers.observe(workspace, &WorkspaceEvents::didTerminateApplication,
                        [onTermination](const AccessibilityApplication& app) { onTermination(app); });
    const auto slept = [onSuspend] { onSuspend(DictationNote::Reason::Kind::sleptOrLocked); };
    m_observers.observe(session, &SessionEvents::willSleep, slept);
    m_observers.observe(session, &SessionEvents::sessionDidResignActive, slept);
    m_observers.observe(session, &SessionEvents::screenIsLocked,
                        [onSuspend] { onSuspend(DictationNote::Reason::Kind::locked); });
    auto* local = qobject_cast<QGuiApplication*>(centers.local ? centers.local : QCoreApplication::instance());
    if (local) {
        m_observers.observe(
            local, &QGuiApplication::applicationStateChanged,
            [onActiveChange](Qt::ApplicationState state) { onActiveChange(state == Qt::ApplicationActive); });
    }
}

AppLifecycleMonitor::~AppLifecycleMonitor() { m_observers.removeAll(); }

}  // namespace quillora
