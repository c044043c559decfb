#pragma once

#include <QDBusConnection>
#include <QString>

namespace quillora {

// Shows files in the desktop's file manager.
class FileManager {
public:
    virtual ~FileManager() = default;
    // Opens a file manager window on the file's folder with the file selected. Returns at once.
    virtual void reveal(const QString& path) = 0;
};

// The freedesktop file manager interface (org.freedesktop.FileManager1.ShowItems) on a bus.
class DBusFileManager final : public FileManager {
public:
    explicit DBusFileManager(QDBusConnection bus = QDBusConnection::sessionBus());
    void reveal(const QString& path) override;

    static inline const QString service = QStringLiteral("org.freedesktop.FileManager1");
    static inline const QString path = QStringLiteral("/org/freedesktop/FileManager1");

private:
    QDBusConnection m_bus;
};

}  // namespace quillora
