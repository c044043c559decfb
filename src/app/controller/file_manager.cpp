#include "app/controller/file_manager.h"

#include "foundation/diagnostics.h"

#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QUrl>

namespace quillora {

DBusFileManager::DBusFileManager(QDBusConnection bus) : m_bus(std::move(bus)) {}

void DBusFileManager::reveal(const QString& file) {
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, service, QStringLiteral("ShowItems"));
    call << QStringList{QUrl::fromLocalFile(file).toString(QUrl::FullyEncoded)} << QString();
    // Asked without waiting: starting a file manager can take seconds.
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [](QDBusPendingCallWatcher* done) {
        const QDBusPendingReply<> reply = *done;
        if (reply.isError())
            qCWarning(Diagnostics::lifecycle()).noquote()
                << "The file manager didn't show the file:" << reply.error().message();
        done->deleteLater();
    });
}

}  // namespace quillora
