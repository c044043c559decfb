#pragma once

#include "app/intents/bus_object.h"
#include "support/private_bus.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QEventLoop>
#include <QFile>
#include <QXmlStreamReader>

namespace quillora::test {

// A client's call on the application's object, answered while the event loop turns (the service
// answers from this very thread).
inline QDBusMessage callOnLoop(const QDBusConnection& client, const QString& interface, const QString& method,
                               const QVariantList& arguments = {}) {
    QDBusMessage message = QDBusMessage::createMethodCall(quilloraBusName, quilloraObjectPath, interface, method);
    message.setArguments(arguments);
    QDBusPendingCall pending = client.asyncCall(message, 10000);
    QDBusPendingCallWatcher watcher(pending);
    if (!pending.isFinished()) {
        QEventLoop loop;
        QObject::connect(&watcher, &QDBusPendingCallWatcher::finished, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return pending.reply();
}

inline QList<QVariantMap> entityList(const QDBusMessage& reply) {
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return {};
    return qdbus_cast<QList<QVariantMap>>(reply.arguments().at(0).value<QDBusArgument>());
}

// The methods of one interface in an introspection document, as "Name(in)->(out)".
inline QStringList methodSignatures(const QString& xml, const QString& interface) {
    QStringList methods;
    QXmlStreamReader reader(xml);
    bool inside = false;
    QString name, in, out;
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement() && reader.name() == QLatin1String("interface"))
            inside = reader.attributes().value(QLatin1String("name")) == interface;
        if (!inside) continue;
        if (reader.isStartElement() && reader.name() == QLatin1String("method")) {
            name = reader.attributes().value(QLatin1String("name")).toString();
            in.clear();
            out.clear();
        } else if (reader.isStartElement() && reader.name() == QLatin1String("arg")) {
            const auto direction = reader.attributes().value(QLatin1String("direction"));
            (direction == QLatin1String("out") ? out : in) += reader.attributes().value(QLatin1String("type"));
        } else if (reader.isEndElement() && reader.name() == QLatin1String("method")) {
            methods.append(QStringLiteral("%1(%2)->(%3)").arg(name, in, out));
        } else if (reader.isEndElement() && reader.name() == QLatin1String("interface")) {
            inside = false;
        }
    }
    return methods;
}

}  // namespace quillora::test
