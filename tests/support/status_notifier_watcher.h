#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QStringList>

#include <chrono>

class QDBusServiceWatcher;

namespace quillora::test {

class PrivateBus;

// The desktop's side of tray items on a private bus: the StatusNotifierWatcher that items
// register with, and a host (a panel showing them) registered with it before any application
// starts, as a desktop's panel is. Items are kept until their owner leaves the bus.
class StatusNotifierWatcher : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ registeredItems)
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ hostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)

public:
    // A registered item: the bus name that serves it and its object path.
    struct Item {
        QString service;
        QString path;
        [[nodiscard]] QString name() const { return service + path; }
    };

    explicit StatusNotifierWatcher(PrivateBus& bus);
    ~StatusNotifierWatcher() override;

    // The watcher owns its name and the host is registered.
    [[nodiscard]] bool isReady() const { return m_ready; }
    [[nodiscard]] QStringList registeredItems() const;
    [[nodiscard]] const QList<Item>& items() const { return m_items; }
    [[nodiscard]] bool hostRegistered() const { return !m_hosts.isEmpty(); }
    [[nodiscard]] static int protocolVersion() { return 0; }
    // A connection of the host's, for reading the items.
    [[nodiscard]] QDBusConnection host() const { return m_host; }

    // Calls `message` from the host with this process's event loop turning, so a call that comes
    // back to the watcher is answered; an error reply when it takes longer than `limit`.
    [[nodiscard]] QDBusMessage call(const QDBusMessage& message,
                                    std::chrono::milliseconds limit = std::chrono::seconds(20)) const;
    // A property of an item's object, read through org.freedesktop.DBus.Properties.
    [[nodiscard]] QVariant property(const Item& item, const QString& interface, const QString& name) const;

public Q_SLOTS:
    void RegisterStatusNotifierItem(const QString& service, const QDBusMessage& message);
    void RegisterStatusNotifierHost(const QString& service);

Q_SIGNALS:
    void StatusNotifierItemRegistered(const QString& item);
    void StatusNotifierItemUnregistered(const QString& item);
    void StatusNotifierHostRegistered();
    void StatusNotifierHostUnregistered();

private:
    void ownerLeft(const QString& service);

    QDBusConnection m_connection{QString()};
    QDBusConnection m_host{QString()};
    QDBusServiceWatcher* m_owners = nullptr;
    QList<Item> m_items;
    QStringList m_hosts;
    bool m_ready = false;
};

}  // namespace quillora::test
