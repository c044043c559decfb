#include "kit/models/model_asset_packs.h"

#include "foundation/private_files.h"
#include "kit/models/model_download.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace quillora {

AssetPackFolder::AssetPackFolder(QString packsFolder, ModelManifests manifests)
    : m_packsFolder(std::move(packsFolder)), m_manifests(std::move(manifests)) {}

QString AssetPackFolder::defaultFolder() { return QStringLiteral("/usr/share/quillora/model-packs"); }

ModelResult<std::optional<QString>> AssetPackFolder::localDirectory(const ModelSpec& spec) const {
    const QString folder = QDir(m_packsFolder).filePath(spec.assetPackID() + QLatin1Char('/') + spec.assetPackPath());
    if (!QFileInfo(folder).isDir()) return std::unexpected(noSuchFile(folder));
    const auto files = spec.files(m_manifests);
    if (!files) return std::unexpected(files.error());
    for (const ModelFile& file : *files) {
        const QFileInfo info(QDir(folder).filePath(file.name));
        if (!info.exists() || !info.isFile() || info.size() != file.size) return std::optional<QString>();
    }
    return std::optional<QString>(folder);
}

ModelResult<QString> AssetPackFolder::prepare(const ModelSpec& spec, bool, const Progress&, std::stop_token stop) {
    // Installed packs arrive with the system's packages; there is nothing to fetch here.
    if (stop.stop_requested()) return std::unexpected(Cancellation{});
    const auto local = localDirectory(spec);
    if (local && *local) return **local;
    if (!local && !isNoSuchFile(local.error())) return std::unexpected(local.error());
    return std::unexpected(AssetPackUnavailable{});
}

ModelResult<void> AssetPackFolder::remove(const ModelSpec&) {
    // The package manager owns installed packs; leaving one in place is the removal we can do.
    return {};
}

namespace {

struct Descriptor {
    int fd = -1;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

FileError errnoError() { return {FileError::Code::other, QString::fromLocal8Bit(std::strerror(errno))}; }

}  // namespace

ModelResult<void> ModelDownload::importFile(const ModelFile& file, const QString& packFolder,
                                            const QString& revisionFolder, const QString& stagingFolder,
                                            const std::function<void(std::int64_t)>& update, std::stop_token stop) {
    const auto source = location(file, packFolder);
    if (!source) return std::unexpected(source.error());
    struct stat info {};
    if (::lstat(QFile::encodeName(*source).constData(), &info) != 0 || !S_ISREG(info.st_mode) ||
        std::int64_t(info.st_size) != file.size) {
        return std::unexpected(ModelDownloadError::verificationFailed(file.name));
    }
    if (!PrivateFiles::makeFolder(stagingFolder)) {
        return std::unexpected(FileError{FileError::Code::writeUnknown, {}});
    }
    const auto destination = location(file, stagingFolder);
    if (!destination) return std::unexpected(destination.error());
    QFile::remove(*destination);

    {
        Descriptor in{::open(QFile::encodeName(*source).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW)};
        if (in.fd < 0) return std::unexpected(errnoError());
        Descriptor out{::open(QFile::encodeName(*destination).constData(),
                              O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, PrivateFiles::fileMode)};
        if (out.fd < 0) return std::unexpected(FileError{FileError::Code::writeUnknown, {}});
        // A copy-on-write clone shares the blocks and copies nothing; other file systems get a copy.
        if (::ioctl(out.fd, FICLONE, in.fd) != 0) {
            std::unique_ptr<char[]> buffer(new char[hashChunk]);
            std::int64_t copied = 0;
            for (;;) {
                const ssize_t count = ::read(in.fd, buffer.get(), size_t(hashChunk));
                if (count < 0) {
                    if (errno == EINTR) continue;
                    return std::unexpected(errnoError());
                }
                if (count == 0) break;
                if (stop.stop_requested()) return std::unexpected(Cancellation{});
                for (ssize_t offset = 0; offset < count;) {
                    const ssize_t wrote = ::write(out.fd, buffer.get() + offset, size_t(count - offset));
                    if (wrote < 0) {
                        if (errno == EINTR) continue;
                        return std::unexpected(errnoError());
                    }
                    offset += wrote;
                }
                copied += count;
                if (update) update(copied);
            }
        }
    }
    if (stop.stop_requested()) return std::unexpected(Cancellation{});
    const auto isValid = valid(file, stagingFolder, stop);
    if (!isValid) return std::unexpected(isValid.error());
    if (!*isValid) return std::unexpected(ModelDownloadError::verificationFailed(file.name));
    if (auto published = publish(file, *destination, revisionFolder); !published) return published;
    if (update) update(file.size);
    return {};
}

}  // namespace quillora
