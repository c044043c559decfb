#include "foundation/private_files.h"

#include "foundation/diagnostics.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace quillora::PrivateFiles {

namespace {

// Sets the permission bits to `wanted` when they differ; true when it changed them.
bool setMode(const char* path, const struct stat& st, mode_t wanted) {
    if ((st.st_mode & 07777) == wanted) return false;
    return ::chmod(path, wanted) == 0;
}

thread_local int tightened = 0;

int tightenEntry(const char* path, const struct stat* st, int type, struct FTW*) {
    if (type == FTW_D || type == FTW_DNR) {
        if (setMode(path, *st, folderMode)) ++tightened;
    } else if (type == FTW_F) {
        if (S_ISREG(st->st_mode)) {
            if (setMode(path, *st, fileMode)) ++tightened;
        } else if ((st->st_mode & 077) != 0 && setMode(path, *st, st->st_mode & 07700)) {
            ++tightened;
        }
    }
    // Links (FTW_SL) are left alone: their own mode means nothing and their target may lie anywhere.
    return 0;
}

}  // namespace

bool makeFolder(const QString& path) {
    const QString clean = QDir::cleanPath(QDir(path).absolutePath());
    QStringList missing;
    QString at = clean;
    struct stat st {};
    while (::lstat(QFile::encodeName(at).constData(), &st) != 0) {
        if (errno != ENOENT) return false;
        missing.prepend(at);
        const QString parent = QFileInfo(at).absolutePath();
        if (parent == at) return false;
        at = parent;
    }
    for (const QString& folder : missing) {
        const QByteArray native = QFile::encodeName(folder);
        if (::mkdir(native.constData(), folderMode) != 0 && errno != EEXIST) return false;
        // A umask that removes owner bits would leave a folder its owner can't use.
        ::chmod(native.constData(), folderMode);
    }
    const QByteArray native = QFile::encodeName(clean);
    struct stat own {};
    const bool linked = ::lstat(native.constData(), &own) == 0 && S_ISLNK(own.st_mode);
    if (::stat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    // A link names a folder the user chose, which may hold more than ours: its mode stays theirs.
    if (!linked && (st.st_mode & 07777) != folderMode) ::chmod(native.constData(), folderMode);
    return true;
}

int createFile(const QString& path) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, fileMode);
    if (fd < 0) return -1;
    // open() applies the umask, and an existing file keeps its mode: set it exactly.
    if (::fchmod(fd, fileMode) != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

bool createEmptyFile(const QString& path) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, fileMode);
    if (fd < 0) return errno == EEXIST;
    const bool done = ::fchmod(fd, fileMode) == 0;
    ::close(fd);
    return done;
}

int tighten(const QString& root) {
    struct stat st {};
    QByteArray native = QFile::encodeName(root);
    if (::lstat(native.constData(), &st) != 0) return 0;
    if (S_ISLNK(st.st_mode)) {
        // A data folder moved elsewhere and linked back is still the user's: tighten where it lies,
        // but never a folder that belongs to someone else.
        char* resolved = ::realpath(native.constData(), nullptr);
        if (!resolved) return 0;
        native = QByteArray(resolved);
        std::free(resolved);
        if (::lstat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode)) return 0;
        if (st.st_uid != ::geteuid()) {
            qCWarning(Diagnostics::history()).noquote() << QStringLiteral(
                "The data folder links to a folder another user owns, so its files were not made "
                "private");
            return 0;
        }
    }
    if (!S_ISDIR(st.st_mode)) return 0;
    tightened = 0;
    ::nftw(native.constData(), tightenEntry, 16, FTW_PHYS);
    return tightened;
}

}  // namespace quillora::PrivateFiles
