#pragma once

#include "foundation/concurrency.h"
#include "kit/models/http_file_download.h"
#include "kit/models/model_asset_packs.h"
#include "kit/models/model_error.h"
#include "kit/models/model_spec.h"

#include <QFuture>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

namespace quillora {

// The actor that installs one revision of a model under the data root: it checks the files there,
// fetches what is missing or damaged from the server or a model pack through a staging folder,
// verifies every file by size and SHA-256 and stamps it. One preparation at a time per instance.
class ModelDownload {
public:
    // Thread-safe; called on the actor and on the transfer's thread.
    using Progress = std::function<void(double fraction, const QString& text)>;
    // Free bytes for the volume of a path; nothing when it cannot be read.
    using SpaceProbe = std::function<std::optional<std::int64_t>(const QString& path)>;

    struct Options {
        ModelDeliverySettings settings;
        // Evaluated per transfer; when empty, default TLS settings and a temporary file in the models folder.
        FileDownload::ConfigurationFactory configuration;
        // statvfs when empty.
        SpaceProbe availableSpace;
    };

    explicit ModelDownload(ModelDelivery delivery, Options options = {});
    ModelDownload(std::shared_ptr<ModelAssetPacks> assetPacks, Options options);
    ModelDownload(const ModelDownload&) = delete;
    ModelDownload& operator=(const ModelDownload&) = delete;

    // Every listed file ends up in the revision folder, accepted by size and a matching stamp or a
    // fresh SHA-256, and no unlisted weight file remains. Fails with busy while one runs.
    [[nodiscard]] QFuture<ModelResult<void>> prepare(const ModelSpec& spec, const QString& root,
                                                     std::vector<ModelFile> files, bool allowDownload,
                                                     bool allowMetered, Progress progress, std::stop_token stop = {});
    // Answers at once, also while a preparation runs.
    [[nodiscard]] bool hasLocalAssetPack(const ModelSpec& spec) const;
    void removeAssetPack(const ModelSpec& spec) const;

    [[nodiscard]] const std::shared_ptr<ModelAssetPacks>& assetPacks() const { return m_assetPacks; }
    [[nodiscard]] const Options& options() const { return m_options; }
    [[nodiscard]] bool running() const { return m_running; }

    // File verification and stamps. Stateless and thread-safe.
    static constexpr std::int64_t hashChunk = 4 * 1024 * 1024;
    static constexpr const char* stampAttribute = "user.app.travun.quillora.verified";

    // The file's path in the folder; names with "/" and the names "." and ".." are refused.
    [[nodiscard]] static ModelResult<QString> location(const ModelFile& file, const QString& folder);
    // Present, of the listed size, and either stamped unchanged or hashing to the listed digest.
    [[nodiscard]] static ModelResult<bool> valid(const ModelFile& file, const QString& folder,
                                                 std::stop_token stop = {});
    // Digest, size, inode, modification and status-change times; nothing unless a regular file.
    [[nodiscard]] static std::optional<QString> stamp(const QString& path, const QString& sha256);
    [[nodiscard]] static std::map<QString, QString> stamps(const QString& folder);
    static void record(const QString& stamp, const QString& name, const QString& folder);
    // Moves a checked file into the folder, replacing what was there, and stamps it.
    [[nodiscard]] static ModelResult<void> publish(const ModelFile& file, const QString& source, const QString& folder);
    static void removeUnlisted(const std::vector<ModelFile>& files, const QString& folder);
    // Lower-case hexadecimal SHA-256 of a file, read in 4 MiB chunks.
    [[nodiscard]] static ModelResult<QString> sha256(const QString& path, std::stop_token stop = {});

    // Copies one file out of a pack folder (cloned where the file system can), verifies it in the
    // staging folder and publishes it. `update` receives the bytes copied of this file.
    [[nodiscard]] static ModelResult<void> importFile(const ModelFile& file, const QString& packFolder,
                                                      const QString& revisionFolder, const QString& stagingFolder,
                                                      const std::function<void(std::int64_t)>& update,
                                                      std::stop_token stop = {});

private:
    ModelResult<void> prepareNow(const ModelSpec& spec, const QString& root, const std::vector<ModelFile>& files,
                                 bool allowDownload, bool allowMetered, const Progress& progress, std::stop_token stop);
    ModelResult<void> checkSpace(const std::vector<ModelFile>& files, const QString& revisionFolder) const;
    ModelResult<void> fetch(const ModelFile& file, const ModelSpec& spec, const QString& revisionFolder,
                            const QString& stagingFolder, bool allowMetered,
                            const std::function<void(std::int64_t)>& update, std::stop_token stop) const;

    Options m_options;
    std::shared_ptr<ModelAssetPacks> m_assetPacks;
    std::atomic<bool> m_running = false;
    SerialExecutor m_executor{"model-download"};
};

}  // namespace quillora
