#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QList>
#include <QString>
#include <QVariantList>

#include <functional>

namespace quillora {

// The application's name and its one object on the session bus.
inline const QString quilloraBusName = QStringLiteral("app.travun.quillora.Quillora");
inline const QString quilloraObjectPath = QStringLiteral("/app/travun/quillora/Quillora");

// One object path serving several interfaces that come and go independently (the instance's is
// there before the controller, the intents' only with it). Each interface is introspected from its
// packaged description, so the bus shows exactly what packaging installs, and a call whose
// arguments don't match it is refused before any handler runs. Calls arrive on the main thread.
class BusObject : public QDBusVirtualObject {
    Q_OBJECT

public:
    struct Method {
        QString name;
        QString inSignature;
        // Sends the reply itself, now or later.
        std::function<void(const QDBusMessage&, const QDBusConnection&)> call;
    };

    explicit BusObject(QObject* parent = nullptr);

    // Introspected from the resource ":/dbus/<name>.xml"; replaces an interface of that name.
    void addInterface(const QString& name, QList<Method> methods);
    void removeInterface(const QString& name);

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;
    [[nodiscard]] QString introspect(const QString& path) const override;

    // The packaged description of an interface: its <interface> element.
    [[nodiscard]] static QString interfaceDescription(const QString& name);

    static void reply(const QDBusConnection& connection, const QDBusMessage& message, const QVariantList& values = {});
    static void fail(const QDBusConnection& connection, const QDBusMessage& message, const QString& error,
                     const QString& text);
    static void invalidArgs(const QDBusConnection& connection, const QDBusMessage& message, const QString& text);

private:
    struct Interface {
        QString name;
        QString description;
        QList<Method> methods;
    };

    QList<Interface> m_interfaces;
};

}  // namespace quillora
