#pragma once

#include <QFile>
#include <QString>

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace quillora::test {

// Takes every free byte of the file system holding `path`, again at each `fill`, since a failed
// write may give back what it had taken; gives them all back when it goes.
class DiskFiller {
public:
    explicit DiskFiller(const QString& path) : m_path(path) { fill(); }
    ~DiskFiller() { free(); }
    DiskFiller(const DiskFiller&) = delete;
    DiskFiller& operator=(const DiskFiller&) = delete;
    void fill() {
        const int fd = ::open(QFile::encodeName(m_path).constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd < 0) return;
        std::vector<char> block(64 * 1024, 'x');
        for (std::size_t size = block.size(); size > 0;) {
            if (::write(fd, block.data(), size) < 0) {
                if (errno != ENOSPC) break;
                size /= 2;  // fill the last blocks too
            }
        }
        ::close(fd);
    }
    void free() { QFile::remove(m_path); }

private:
    QString m_path;
};

inline qint64 freeBytes(const QString& path) {
    struct statvfs info {};
    if (::statvfs(QFile::encodeName(path).constData(), &info) != 0) return -1;
    return qint64(info.f_bavail) * qint64(info.f_frsize);
}

}  // namespace quillora::test
