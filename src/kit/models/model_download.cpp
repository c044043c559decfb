#include "kit/models/model_download.h"

#include "foundation/diagnostics.h"
#include "foundation/private_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <sys/statvfs.h>

#include <algorithm>

namespace quillora {

namespace {

std::optional<std::int64_t> statvfsSpace(const QString& path) {
    struct statvfs info {};
    if (::statvfs(QFile::encodeName(path).constData(), &info) != 0) return std::nullopt;
    return std::int64_t(info.f_bavail) * std::int64_t(info.f_frsize);
}

double share(std::int64_t part, std::int64_t total) { return std::min(double(part) / double(total), 1.0); }

void removeFolder(const QString& path) {
    if (QFileInfo(path).isDir()) QDir(path).removeRecursively();
}

}  // namespace

ModelDownload::ModelDownload(ModelDelivery delivery, Options options)
    : ModelDownload(delivery == ModelDelivery::appleHosted ? std::make_shared<AssetPackFolder>() : nullptr,
                    std::move(options)) {}

ModelDownload::ModelDownload(std::shared_ptr<ModelAssetPacks> assetPacks, Options options)
    : m_options(std::move(options)), m_assetPacks(std::move(assetPacks)) {}

QFuture<ModelResult<void>> ModelDownload::prepare(const ModelSpec& spec, const QString& root,
                                                  std::vector<ModelFile> files, bool allowDownload, bool allowMetered,
                                                  Progress progress, std::stop_token stop) {
    if (m_running.exchange(true)) {
        QPromise<ModelResult<void>> promise;
        promise.start();
        promise.addResult(ModelResult<void>(std::unexpected(ModelDownloadError::busy())));
        promise.finish();
        return promise.future();
    }
    return m_executor.submit([this, spec, root, files = std::move(files), allowDownload, allowMetered,
                              progress = std::move(progress), stop]() -> ModelResult<void> {
        auto result = prepareNow(spec, root, files, allowDownload, allowMetered, progress, stop);
        m_running = false;
        return result;
    });
}

ModelResult<void> ModelDownload::prepareNow(const ModelSpec& spec, const QString& root,
                                            const std::vector<ModelFile>& files, bool allowDownload, bool allowMetered,
                                            const Progress& progress, std::stop_token stop) {
    const auto report = [&](double fraction, const QString& text) {
        if (progress) progress(fraction, text);
    };
    const auto models = ModelSpec::modelsFolder(root);
    if (!models) return std::unexpected(models.error());
    const QString revisionFolder = QDir(*models).filePath(spec.revision);
    const QString stagingFolder = QDir(*models).filePath(spec.revision + QStringLiteral(".partial"));
    if (!PrivateFiles::makeFolder(revisionFolder)) {
        return std::unexpected(FileError{FileError::Code::writeUnknown,
                                         QStringLiteral("Couldn’t create the folder “%1”.").arg(revisionFolder)});
    }

    std::optional<QString> packFolder;
    const auto fail = [&](ModelError error) -> ModelResult<void> {
        if (packFolder && m_assetPacks) (void)m_assetPacks->remove(spec);
        removeFolder(stagingFolder);
        return std::unexpected(std::move(error));
    };

    if (allowDownload) {
        if (auto space = checkSpace(files, revisionFolder); !space) return fail(space.error());
    }

    std::int64_t total = 0;
    for (const ModelFile& file : files) total += file.size;
    std::int64_t done = 0;
    const auto overall = [&](std::int64_t bytes) { return total < 1 ? 1.0 : share(bytes, total); };

    for (const ModelFile& file : files) {
        if (stop.stop_requested()) return fail(Cancellation{});
        const double checking = total < 1 ? 1.0 : (packFolder ? 0.8 + 0.2 * share(done, total) : share(done, total));
        report(checking, QStringLiteral("Checking ") + file.name);

        const auto isValid = valid(file, revisionFolder, stop);
        if (!isValid) return fail(isValid.error());
        if (*isValid) {
            done += file.size;
            continue;
        }

        if (m_assetPacks) {
            if (!packFolder) {
                // A pack that is not on this computer is simply not there: go on to fetch it.
                const auto local = m_assetPacks->localDirectory(spec);
                if (!local && !isNoSuchFile(local.error())) return fail(local.error());
                if (local && *local) {
                    packFolder = **local;
                } else if (allowDownload) {
                    const auto fetched = m_assetPacks->prepare(
                        spec, allowMetered, [&](double fraction, const QString& text) { report(fraction * 0.8, text); },
                        stop);
                    if (!fetched) return fail(fetched.error());
                    packFolder = *fetched;
                } else {
                    return fail(noSuchFile());
                }
            }
            const auto imported = importFile(
                file, *packFolder, revisionFolder, stagingFolder,
                [&](std::int64_t copied) {
                    report(total < 1 ? 1.0 : 0.8 + 0.2 * share(done + copied, total),
                           QStringLiteral("Verifying ") + file.name);
                },
                stop);
            if (!imported) return fail(imported.error());
        } else if (allowDownload) {
            const auto fetched = fetch(
                file, spec, revisionFolder, stagingFolder, allowMetered,
                [&](std::int64_t received) {
                    report(overall(done + received), QStringLiteral("Downloading ") + file.name);
                },
                stop);
            if (!fetched) return fail(fetched.error());
        } else {
            return fail(noSuchFile());
        }
        done += file.size;
    }

    removeUnlisted(files, revisionFolder);
    if (packFolder) removeAssetPack(spec);
    report(1.0, QStringLiteral("Model files verified"));
    removeFolder(stagingFolder);
    return {};
}

ModelResult<void> ModelDownload::checkSpace(const std::vector<ModelFile>& files, const QString& revisionFolder) const {
    std::int64_t needed = 0;
    for (const ModelFile& file : files) {
        const QFileInfo info(QDir(revisionFolder).filePath(file.name));
        if (info.exists() && info.isFile() && info.size() == file.size) continue;
        needed += file.size;
    }
    if (needed <= 0) return {};
    const auto available =
        m_options.availableSpace ? m_options.availableSpace(revisionFolder) : statvfsSpace(revisionFolder);
    if (!available) return {};
    if (*available < needed) return std::unexpected(ModelDownloadError::notEnoughSpace(needed, *available));
    return {};
}

ModelResult<void> ModelDownload::fetch(const ModelFile& file, const ModelSpec& spec, const QString& revisionFolder,
                                       const QString& stagingFolder, bool allowMetered,
                                       const std::function<void(std::int64_t)>& update, std::stop_token stop) const {
    // The name is one path segment of the address, so characters such as "?", "#" or "%" are encoded.
    const QString address = spec.host(m_options.settings) + QLatin1Char('/') + spec.revision + QLatin1Char('/') +
                            QString::fromLatin1(QUrl::toPercentEncoding(file.name));
    const QUrl url(address, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()) return std::unexpected(TransferError{TransferError::Code::badURL, {}});

    if (!PrivateFiles::makeFolder(stagingFolder)) {
        return std::unexpected(FileError{FileError::Code::writeUnknown,
                                         QStringLiteral("Couldn’t create the folder “%1”.").arg(stagingFolder)});
    }
    auto factory = m_options.configuration;
    FileDownload download(
        [factory, stagingFolder] {
            FileDownload::Configuration configuration = factory ? factory() : FileDownload::Configuration{};
            // In the staging folder the temporary file stays on the models' file system, so publishing
            // is a rename, and a transfer cut off by a crash goes with the staging folder.
            if (configuration.temporaryFolder.isEmpty()) configuration.temporaryFolder = stagingFolder;
            return configuration;
        },
        update);
    const auto result = download.run({url, std::chrono::seconds(60), allowMetered, file.size}, stop);
    if (!result) {
        if (const auto* transfer = std::get_if<TransferError>(&result.error())) {
            if (auto mapped = modelDownloadError(*transfer)) return std::unexpected(*mapped);
        }
        // A disk that filled up during the transfer is told as the free-space rule tells it.
        if (const auto* written = std::get_if<FileError>(&result.error());
            written && written->code == FileError::Code::writeUnknown) {
            if (auto space = checkSpace({file}, revisionFolder); !space) return std::unexpected(space.error());
        }
        return std::unexpected(result.error());
    }
    const QString temporary = result->file;
    struct Cleanup {
        QString path;
        ~Cleanup() { QFile::remove(path); }
    } cleanup{temporary};

    if (stop.stop_requested()) return std::unexpected(Cancellation{});
    if (result->response.status != 200) {
        return std::unexpected(ModelDownloadError::hostUnavailable(result->response.status));
    }
    // More than the listed size can never verify; the transfer stopped where the list said it ends.
    if (result->exceededLimit) return std::unexpected(ModelDownloadError::verificationFailed(file.name));
    const auto staged = location(file, stagingFolder);
    if (!staged) return std::unexpected(staged.error());
    if (QFileInfo(*staged).exists() || QFileInfo(*staged).isSymLink()) {
        if (!QFile::remove(*staged) && !QDir(*staged).removeRecursively()) {
            return std::unexpected(
                FileError{FileError::Code::other, QStringLiteral("Couldn’t replace the staged file.")});
        }
    }
    if (::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(*staged).constData()) != 0) {
        return std::unexpected(FileError{FileError::Code::other, QString::fromLocal8Bit(std::strerror(errno))});
    }
    const auto isValid = valid(file, stagingFolder, stop);
    if (!isValid) return std::unexpected(isValid.error());
    if (!*isValid) {
        QFile::remove(*staged);
        return std::unexpected(ModelDownloadError::verificationFailed(file.name));
    }
    return publish(file, *staged, revisionFolder);
}

bool ModelDownload::hasLocalAssetPack(const ModelSpec& spec) const {
    if (!m_assetPacks) return false;
    const auto local = m_assetPacks->localDirectory(spec);
    return local && local->has_value();
}

void ModelDownload::removeAssetPack(const ModelSpec& spec) const {
    if (!m_assetPacks) return;
    if (const auto removed = m_assetPacks->remove(spec); !removed) {
        qCCritical(Diagnostics::models(), "Couldn’t remove the model pack: %s",
                   qUtf8Printable(errorDescription(removed.error(), m_options.settings.supportAddress)));
    }
}

}  // namespace quillora
