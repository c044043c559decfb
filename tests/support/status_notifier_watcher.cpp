#include "support/status_notifier_watcher.h"

#include "support/private_bus.h"

#include <QCoreApplication>
#include <QDBusPendingCall>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QDeadlineTimer>

namespace quillora::test {

namespace {

const QString watcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString watcherPath = QStringLiteral("/StatusNotifierWatcher");

}  // namespace

StatusNotifierWatcher::StatusNotifierWatcher(PrivateBus& bus) {
    static int serial = 0;
    ++serial;
    m_connection = bus.connect(QStringLiteral("status-notifier-watcher-%1").arg(serial));
    m_host = bus.connect(QStringLiteral("status-notifier-host-%1").arg(serial));
    if (!m_connection.isConnected() || !m_host.isConnected()) return;
    m_owners = new QDBusServiceWatcher(QString(), m_connection, QDBusServiceWatcher::WatchForUnregistration, this);
    connect(m_owners, &QDBusServiceWatcher::serviceUnregistered, this, &StatusNotifierWatcher::ownerLeft);
    if (!m_connection.registerObject(watcherPath, this,
                                     QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals |
                                         QDBusConnection::ExportAllProperties) ||
        !m_connection.registerService(watcherService))
        return;

    const QString host =
        QStringLiteral("org.kde.StatusNotifierHost-%1-%2").arg(QCoreApplication::applicationPid()).arg(serial);
    if (!m_host.registerService(host)) return;
    QDBusMessage registration = QDBusMessage::createMethodCall(watcherService, watcherPath, watcherService,
                                                               QStringLiteral("RegisterStatusNotifierHost"));
    registration << host;
    m_ready = call(registration).type() == QDBusMessage::ReplyMessage && hostRegistered();
}

StatusNotifierWatcher::~StatusNotifierWatcher() {
    if (!m_connection.isConnected()) return;
    m_connection.unregisterService(watcherService);
    m_connection.unregisterObject(watcherPath);
}

QStringList StatusNotifierWatcher::registeredItems() const {
    QStringList names;
    for (const Item& item : m_items) names << item.name();
    return names;
}

void StatusNotifierWatcher::RegisterStatusNotifierItem(const QString& service, const QDBusMessage& message) {
    // Either a bus name serving the usual path, or a path on the caller's own connection.
    Item item = service.startsWith(u'/') ? Item{message.service(), service}
                                         : Item{service, QStringLiteral("/StatusNotifierItem")};
    for (const Item& known : std::as_const(m_items))
        if (known.name() == item.name()) return;
    m_owners->addWatchedService(item.service);
    m_items.append(item);
    Q_EMIT StatusNotifierItemRegistered(item.name());
}

void StatusNotifierWatcher::RegisterStatusNotifierHost(const QString& service) {
    if (m_hosts.contains(service)) return;
    m_owners->addWatchedService(service);
    m_hosts.append(service);
    Q_EMIT StatusNotifierHostRegistered();
}

void StatusNotifierWatcher::ownerLeft(const QString& service) {
    for (qsizetype i = m_items.size() - 1; i >= 0; --i) {
        if (m_items.at(i).service != service) continue;
        const QString name = m_items.takeAt(i).name();
        Q_EMIT StatusNotifierItemUnregistered(name);
    }
    if (m_hosts.removeAll(service) > 0 && m_hosts.isEmpty()) Q_EMIT StatusNotifierHostUnregistered();
}

QDBusMessage StatusNotifierWatcher::call(const QDBusMessage& message, std::chrono::milliseconds limit) const {
    const QDBusPendingCall pending = m_host.asyncCall(message, int(limit.count()));
    QDeadlineTimer deadline(limit + std::chrono::seconds(1));
    while (!pending.isFinished() && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    if (!pending.isFinished()) return QDBusMessage::createError(QDBusError::Timeout, QStringLiteral("no answer"));
    return pending.reply();
}

QVariant StatusNotifierWatcher::property(const Item& item, const QString& interface, const QString& name) const {
    QDBusMessage get = QDBusMessage::createMethodCall(
        item.service, item.path, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << interface << name;
    const QDBusMessage reply = call(get);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return {};
    return reply.arguments().at(0).value<QDBusVariant>().variant();
}

}  // namespace quillora::test
