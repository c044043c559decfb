#include "app/controller/file_manager.h"

#include "foundation/diagnostics.h"

#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

namespace quillora {

DBusFileManager::DBusFileManager(QDBusConnection bus, OpenFolder openFolder)
    : m_bus(std::move(bus)), m_openFolder(std::move(openFolder)) {
    if (!m_openFolder) m_openFolder = &DBusFileManager::openWithHandler;
}

void DBusFileManager::openWithHandler(const QUrl& folder, const Opened& opened) {
    // QDesktopServices starts xdg-open detached and counts that as opened, even when xdg-open then
    // finds no handler; run here, its exit status tells.
    const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (opener.isEmpty()) {
        opened(QDesktopServices::openUrl(folder));
        return;
    }
    // Unparented: a handler that stays in the foreground keeps xdg-open running, and quitting must
    // not kill it.
    auto* process = new QProcess;
    process->setProgram(opener);
    process->setArguments({folder.toString(QUrl::FullyEncoded)});
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    QObject::connect(process, &QProcess::finished, process, [process, opened](int code, QProcess::ExitStatus status) {
        opened(status == QProcess::NormalExit && code == 0);
        process->deleteLater();
    });
    QObject::connect(process, &QProcess::errorOccurred, process, [process, opened](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart) return;
        opened(false);
        process->deleteLater();
    });
    process->start();
}

void DBusFileManager::reveal(const QString& file, Failed failed) {
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, service, QStringLiteral("ShowItems"));
    call << QStringList{QUrl::fromLocalFile(file).toString(QUrl::FullyEncoded)} << QString();
    // Asked without waiting: starting a file manager can take seconds.
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call));
    const QUrl folder = QUrl::fromLocalFile(QFileInfo(file).absolutePath());
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [folder, openFolder = m_openFolder, failed = std::move(failed)](QDBusPendingCallWatcher* done) {
                         const QDBusPendingReply<> reply = *done;
                         done->deleteLater();
                         if (!reply.isError()) return;
                         qCWarning(Diagnostics::lifecycle()).noquote()
                             << "The file manager didn't show the file, so its folder is opened:"
                             << reply.error().message();
                         openFolder(folder, [folder, failed](bool opened) {
                             if (opened) return;
                             qCWarning(Diagnostics::lifecycle()).noquote()
                                 << "No handler opened the folder" << Diagnostics::withoutHome(folder.toLocalFile());
                             if (failed) failed(noFileManager);
                         });
                     });
}

}  // namespace quillora
