#pragma once

#include <QDBusConnection>
#include <QString>
#include <QUrl>

#include <functional>

namespace quillora {

// Shows files in the desktop's file manager.
class FileManager {
public:
    // Called with a sentence for the user when the file could not be shown at all.
    using Failed = std::function<void(const QString& message)>;

    virtual ~FileManager() = default;
    // Opens a file manager window on the file's folder with the file selected. Returns at once.
    virtual void reveal(const QString& path, Failed failed) = 0;
};

// The freedesktop file manager interface (org.freedesktop.FileManager1.ShowItems) on a bus. A
// desktop without one, or one that fails, gets the file's folder opened by its handler for folders;
// when that fails too, the caller is told.
class DBusFileManager final : public FileManager {
public:
    using Opened = std::function<void(bool opened)>;
    using OpenFolder = std::function<void(const QUrl& folder, Opened opened)>;

    explicit DBusFileManager(QDBusConnection bus = QDBusConnection::sessionBus(), OpenFolder openFolder = {});
    void reveal(const QString& path, Failed failed) override;

    // Opens the folder with the desktop's handler for folders and tells whether one opened it.
    static void openWithHandler(const QUrl& folder, const Opened& opened);

    static inline const QString service = QStringLiteral("org.freedesktop.FileManager1");
    static inline const QString path = QStringLiteral("/org/freedesktop/FileManager1");
    static inline const QString noFileManager =
        QStringLiteral("Couldn’t show this in Files: no file manager is set up on this computer.");

private:
    QDBusConnection m_bus;
    OpenFolder m_openFolder;
};

}  // namespace quillora
