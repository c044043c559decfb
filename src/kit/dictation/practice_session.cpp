#include "kit/dictation/practice_session.h"

#include "foundation/uuid_text.h"

#include <QDir>
#include <QStandardPaths>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace quillora {

namespace {

const QString folderName = QStringLiteral("Quillora-Practice");

std::error_code lastError() { return {errno, std::generic_category()}; }

// A folder only this user can enter: a real directory, owned by us, no access for others.
bool isPrivateFolder(const QString& path) {
    struct stat st {};
    if (lstat(QFile::encodeName(path).constData(), &st) != 0) return false;
    return S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) == 0;
}

// Creates every missing folder on the way with mode 0700.
std::error_code makePath(const QString& path) {
    const QString clean = QDir::cleanPath(QDir(path).absolutePath());
    QString partial;
    for (const auto& part : clean.split(u'/', Qt::SkipEmptyParts)) {
        partial += u'/' + part;
        const QByteArray native = QFile::encodeName(partial);
        if (mkdir(native.constData(), 0700) == 0 || errno == EEXIST) continue;
        const auto error = lastError();
        // Some file systems refuse mkdir (read-only, no write access) before noticing the folder exists.
        struct stat st {};
        if (stat(native.constData(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
        return error;
    }
    return {};
}

}  // namespace

QString PracticeSession::defaultDirectory() {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime) && isPrivateFolder(runtime)) {
        return QDir(runtime).filePath(folderName);
    }
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation)).filePath(folderName);
}

std::expected<std::unique_ptr<PracticeSession>, std::error_code> PracticeSession::create(const QString& directory) {
    const QString path = QDir::cleanPath(QDir(directory).absolutePath());
    if (auto error = makePath(path)) return std::unexpected(error);

    // O_NOFOLLOW: a link planted in the folder's place is refused, not entered.
    const int fd = open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::unexpected(lastError());
    struct stat st {};
    std::error_code error;
    if (fstat(fd, &st) != 0) {
        error = lastError();
    } else if (st.st_uid != geteuid()) {
        // Someone else's folder in our place: never write recordings into it.
        error = std::make_error_code(std::errc::permission_denied);
    } else if ((st.st_mode & 077) != 0 && fchmod(fd, 0700) != 0) {
        error = lastError();
    }
    if (error) {
        ::close(fd);
        return std::unexpected(error);
    }

    std::unique_ptr<PracticeSession> session(new PracticeSession(path, fd));
    session->sweepLeftovers();
    return session;
}

PracticeSession::PracticeSession(QString directory, int directoryFd)
    : m_directory(std::move(directory)), m_directoryFd(directoryFd) {}

PracticeSession::~PracticeSession() {
    if (m_directoryFd >= 0) ::close(m_directoryFd);
}

void PracticeSession::sweepLeftovers() {
    // fdopendir takes the descriptor it is given; list through a duplicate so ours stays open.
    const int listFd = fcntl(m_directoryFd, F_DUPFD_CLOEXEC, 0);
    if (listFd < 0) return;
    DIR* dir = fdopendir(listFd);
    if (!dir) {
        ::close(listFd);
        return;
    }
    rewinddir(dir);
    QStringList leftovers;
    while (const dirent* entry = readdir(dir)) {
        const QString name = QFile::decodeName(entry->d_name);
        // Exactly the "wav" extension, hidden files included ("x.WAV" and a bare ".wav" stay).
        if (name.endsWith(QStringLiteral(".wav")) && name.size() > 4) leftovers.append(name);
    }
    closedir(dir);
    for (const auto& name : leftovers) removeFile(name);
}

bool PracticeSession::removeFile(const QString& fileName) {
    const QByteArray native = QFile::encodeName(fileName);
    struct stat st {};
    if (fstatat(m_directoryFd, native.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
    // Only our own recordings are regular files; anything else in their place is left alone.
    if (!S_ISREG(st.st_mode)) return true;
    // unlinkat removes the entry itself, so even a file swapped for a link meanwhile follows nothing.
    return unlinkat(m_directoryFd, native.constData(), 0) == 0 || errno == ENOENT;
}

QUuid PracticeSession::begin() {
    close();
    m_id = newUuid();
    return *m_id;
}

void PracticeSession::close() {
    m_id.reset();
    m_transcript.clear();
    const auto ids = m_files.keys();
    for (const auto& recording : ids) {
        if (m_inFlight.contains(recording)) continue;
        // A failed deletion keeps the entry so that a later call tries again.
        if (removeFile(m_files.value(recording))) m_files.remove(recording);
    }
}

QUrl PracticeSession::audioURL(const QUuid& recordingID) {
    const QString name = uuidText(recordingID) + QStringLiteral(".wav");
    m_files.insert(recordingID, name);
    return QUrl::fromLocalFile(QDir(m_directory).filePath(name));
}

void PracticeSession::pin(const QUuid& recordingID) { m_inFlight.insert(recordingID); }

void PracticeSession::finish(const QUuid& recordingID, const QUuid& sessionID, const std::optional<QString>& text) {
    if (accepts(sessionID) && text) m_transcript = *text;
    m_inFlight.remove(recordingID);
    const auto file = m_files.constFind(recordingID);
    if (file == m_files.cend()) return;
    if (removeFile(*file)) m_files.remove(recordingID);
}

}  // namespace quillora
