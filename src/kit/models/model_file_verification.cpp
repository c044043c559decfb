// File verification and stamps of ModelDownload.
#include "foundation/json_writer.h"
#include "kit/models/model_download.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <openssl/evp.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <set>

namespace quillora {

namespace {

QString timeText(const timespec& time) {
    return QString::number(qint64(time.tv_sec)) + QLatin1Char('.') + QString::number(qint64(time.tv_nsec));
}

FileError systemError(int error) { return {FileError::Code::other, QString::fromLocal8Bit(std::strerror(error))}; }

}  // namespace

ModelResult<QString> ModelDownload::location(const ModelFile& file, const QString& folder) {
    if (file.name.contains(QLatin1Char('/')) || file.name == QLatin1String("..") || file.name == QLatin1String(".") ||
        file.name.isEmpty() || file.name.contains(QChar(0))) {
        return std::unexpected(FileError{FileError::Code::readInvalidFileName, {}});
    }
    return QDir(folder).filePath(file.name);
}

std::optional<QString> ModelDownload::stamp(const QString& path, const QString& sha256) {
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0) return std::nullopt;
    if ((info.st_mode & S_IFMT) != S_IFREG) return std::nullopt;
    return QStringLiteral("%1 %2 %3 %4 %5")
        .arg(sha256)
        .arg(qint64(info.st_size))
        .arg(quint64(info.st_ino))
        .arg(timeText(info.st_mtim), timeText(info.st_ctim));
}

std::map<QString, QString> ModelDownload::stamps(const QString& folder) {
    const QByteArray path = QFile::encodeName(folder);
    const ssize_t size = ::getxattr(path.constData(), stampAttribute, nullptr, 0);
    if (size < 1) return {};
    QByteArray bytes(qsizetype(size), Qt::Uninitialized);
    const ssize_t read = ::getxattr(path.constData(), stampAttribute, bytes.data(), size_t(size));
    if (read != size) return {};
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) return {};
    std::map<QString, QString> table;
    const QJsonObject object = document.object();
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!it.value().isString()) return {};
        table[it.key()] = it.value().toString();
    }
    return table;
}

void ModelDownload::record(const QString& stamp, const QString& name, const QString& folder) {
    auto table = stamps(folder);
    table[name] = stamp;
    JsonValue::Object object;
    for (const auto& [key, value] : table) object.emplace_back(key, JsonValue(value));
    const QByteArray bytes = writeJson(JsonValue(std::move(object)));
    // A failed write only costs one more hash at the next check.
    (void)::setxattr(QFile::encodeName(folder).constData(), stampAttribute, bytes.constData(), size_t(bytes.size()), 0);
}

ModelResult<QString> ModelDownload::sha256(const QString& path, std::stop_token stop) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        return std::unexpected(
            FileError{file.exists() ? FileError::Code::other : FileError::Code::readNoSuchFile, file.errorString()});
    }
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
        return std::unexpected(FileError{FileError::Code::other, QStringLiteral("SHA-256 is not available.")});
    }
    std::unique_ptr<char[]> buffer(new char[hashChunk]);
    for (;;) {
        const qint64 count = file.read(buffer.get(), hashChunk);
        if (count < 0) return std::unexpected(FileError{FileError::Code::other, file.errorString()});
        if (count == 0) break;
        if (stop.stop_requested()) return std::unexpected(Cancellation{});
        EVP_DigestUpdate(context.get(), buffer.get(), size_t(count));
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context.get(), digest, &length);
    static constexpr char hex[] = "0123456789abcdef";
    QString text;
    text.reserve(int(length) * 2);
    for (unsigned int i = 0; i < length; ++i) {
        text += QLatin1Char(hex[digest[i] >> 4]);
        text += QLatin1Char(hex[digest[i] & 0xF]);
    }
    return text;
}

ModelResult<bool> ModelDownload::valid(const ModelFile& file, const QString& folder, std::stop_token stop) {
    const auto path = location(file, folder);
    if (!path) return std::unexpected(path.error());
    struct stat followed {};
    if (::stat(QFile::encodeName(*path).constData(), &followed) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return false;
        return std::unexpected(systemError(errno));
    }
    // Only a regular file has a size to compare; a folder has none.
    if (!S_ISREG(followed.st_mode) || std::int64_t(followed.st_size) != file.size) return false;

    const auto current = stamp(*path, file.sha256);
    if (current) {
        const auto table = stamps(folder);
        const auto entry = table.find(file.name);
        if (entry != table.end() && entry->second == *current) return true;
    }
    const auto digest = sha256(*path, stop);
    if (!digest) return std::unexpected(digest.error());
    if (*digest != file.sha256) return false;
    if (current) record(*current, file.name, folder);
    return true;
}

ModelResult<void> ModelDownload::publish(const ModelFile& file, const QString& source, const QString& folder) {
    const auto target = location(file, folder);
    if (!target) return std::unexpected(target.error());
    const QByteArray targetPath = QFile::encodeName(*target);
    // rename(2) replaces a file in place; a folder in the way is removed first.
    const QFileInfo existing(*target);
    if (existing.isDir() && !existing.isSymLink() && !QDir(*target).removeRecursively()) {
        return std::unexpected(
            FileError{FileError::Code::other, QStringLiteral("Couldn’t replace “%1”.").arg(file.name)});
    }
    if (::rename(QFile::encodeName(source).constData(), targetPath.constData()) != 0) {
        return std::unexpected(systemError(errno));
    }
    if (const auto stamped = stamp(*target, file.sha256)) record(*stamped, file.name, folder);
    return {};
}

void ModelDownload::removeUnlisted(const std::vector<ModelFile>& files, const QString& folder) {
    std::set<QString> names;
    for (const ModelFile& file : files) names.insert(file.name);
    const QString base = QDir(folder).absolutePath();
    if (!QFileInfo(base).isDir()) return;
    QStringList doomed;
    QDirIterator it(base, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        const QString name = info.fileName();
        if (!name.endsWith(QLatin1String(".safetensors")) || name.size() == 12) continue;
        const bool topLevel = info.absolutePath() == base;
        if (!topLevel || !names.contains(info.fileName())) doomed << path;
    }
    for (const QString& path : doomed) ModelSpec::remove(path);
}

}  // namespace quillora
