#include "app/intents/bus_object.h"

#include <QDBusError>
#include <QFile>

namespace quillora {

BusObject::BusObject(QObject* parent) : QDBusVirtualObject(parent) {}

void BusObject::addInterface(const QString& name, QList<Method> methods) {
    removeInterface(name);
    m_interfaces.append({name, interfaceDescription(name), std::move(methods)});
}

void BusObject::removeInterface(const QString& name) {
    m_interfaces.removeIf([&](const Interface& interface) { return interface.name == name; });
}

bool BusObject::handleMessage(const QDBusMessage& message, const QDBusConnection& connection) {
    if (message.type() != QDBusMessage::MethodCallMessage) return false;
    for (const Interface& interface : std::as_const(m_interfaces)) {
        // A call without an interface goes to the first that has the method, as D-Bus allows.
        if (!message.interface().isEmpty() && message.interface() != interface.name) continue;
        for (const Method& method : interface.methods) {
            if (method.name != message.member()) continue;
            if (message.signature() != method.inSignature) {
                invalidArgs(connection, message,
                            QStringLiteral("%1 takes (%2), not (%3)")
                                .arg(method.name, method.inSignature, message.signature()));
                return true;
            }
            // A handler may take interfaces away (its service ending), so it runs from a copy.
            const auto call = method.call;
            call(message, connection);
            return true;
        }
        if (!message.interface().isEmpty()) {
            fail(connection, message, QDBusError::errorString(QDBusError::UnknownMethod),
                 QStringLiteral("No method %1 in %2").arg(message.member(), interface.name));
            return true;
        }
    }
    // The standard interfaces (introspection, properties, peer) are the connection's.
    return false;
}

QString BusObject::introspect(const QString&) const {
    QString xml;
    for (const Interface& interface : m_interfaces) xml += interface.description;
    return xml;
}

QString BusObject::interfaceDescription(const QString& name) {
    QFile file(QStringLiteral(":/dbus/%1.xml").arg(name));
    if (!file.open(QIODevice::ReadOnly)) return {};
    const QString document = QString::fromUtf8(file.readAll());
    const qsizetype begin = document.indexOf(QLatin1String("<interface"));
    const QLatin1String close("</interface>");
    const qsizetype end = document.lastIndexOf(close);
    if (begin < 0 || end < begin) return {};
    return document.mid(begin, end + close.size() - begin) + u'\n';
}

void BusObject::reply(const QDBusConnection& connection, const QDBusMessage& message, const QVariantList& values) {
    connection.send(message.createReply(values));
}

void BusObject::fail(const QDBusConnection& connection, const QDBusMessage& message, const QString& error,
                     const QString& text) {
    connection.send(message.createErrorReply(error, text));
}

void BusObject::invalidArgs(const QDBusConnection& connection, const QDBusMessage& message, const QString& text) {
    fail(connection, message, QDBusError::errorString(QDBusError::InvalidArgs), text);
}

}  // namespace quillora
