#pragma once

#include <QDBusConnection>
#include <QString>
#include <QUrl>

#include <functional>

namespace quillora {

// Shows files in the desktop's file manager.
class FileManager {
public:
    virtual ~FileManager() = default;
    // Opens a file manager window on the file's folder with the file selected. Returns at once.
    virtual void reveal(const QString& path) = 0;
};

// The freedesktop file manager interface (org.freedesktop.FileManager1.ShowItems) on a bus. A
// desktop without one, or one that fails, gets the file's folder opened by its handler for folders.
class DBusFileManager final : public FileManager {
public:
    using OpenFolder = std::function<void(const QUrl&)>;

    explicit DBusFileManager(QDBusConnection bus = QDBusConnection::sessionBus(), OpenFolder openFolder = {});
    void reveal(const QString& path) override;

    static inline const QString service = QStringLiteral("org.freedesktop.FileManager1");
    static inline const QString path = QStringLiteral("/org/freedesktop/FileManager1");

private:
    QDBusConnection m_bus;
    OpenFolder m_openFolder;
};

}  // namespace quillora
