#include "app/controller/file_manager.h"

#include "foundation/diagnostics.h"

#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>

namespace quillora {

DBusFileManager::DBusFileManager(QDBusConnection bus, OpenFolder openFolder)
    : m_bus(std::move(bus)), m_openFolder(std::move(openFolder)) {
    if (!m_openFolder) m_openFolder = [](const QUrl& folder) { QDesktopServices::openUrl(folder); };
}

void DBusFileManager::reveal(const QString& file) {
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, service, QStringLiteral("ShowItems"));
    call << QStringList{QUrl::fromLocalFile(file).toString(QUrl::FullyEncoded)} << QString();
    // Asked without waiting: starting a file manager can take seconds.
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call));
    const QUrl folder = QUrl::fromLocalFile(QFileInfo(file).absolutePath());
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [folder, openFolder = m_openFolder](QDBusPendingCallWatcher* done) {
                         const QDBusPendingReply<> reply = *done;
                         if (reply.isError()) {
                             qCWarning(Diagnostics::lifecycle()).noquote()
                                 << "The file manager didn't show the file, so its folder is opened:"
                                 << reply.error().message();
                             openFolder(folder);
                         }
                         done->deleteLater();
                     });
}

}  // namespace quillora
