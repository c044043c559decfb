#pragma once

#include "kit/models/model_error.h"
#include "kit/models/model_spec.h"

#include <QString>

#include <functional>
#include <optional>
#include <stop_token>

namespace quillora {

// The seam through which installation reaches model packs. Every member is thread-safe and may block.
class ModelAssetPacks {
public:
    using Progress = std::function<void(double fraction, const QString& text)>;
    virtual ~ModelAssetPacks() = default;

    // The folder of the revision's files in its pack when every listed file is there at its size;
    // nothing for an incomplete pack; an error when the pack is not on this computer.
    [[nodiscard]] virtual ModelResult<std::optional<QString>> localDirectory(const ModelSpec& spec) const = 0;
    // Makes the pack available and returns the revision's folder inside it.
    [[nodiscard]] virtual ModelResult<QString> prepare(const ModelSpec& spec, bool allowMetered,
                                                       const Progress& progress, std::stop_token stop) = 0;
    // Removes the pack; a pack that is not there counts as removed.
    [[nodiscard]] virtual ModelResult<void> remove(const ModelSpec& spec) = 0;
};

// Model packs that a distribution package installs read-only: one folder per pack id under
// `packsFolder`, holding the revision under its pack path. The application can neither fetch
// nor delete them; the package manager owns them.
class AssetPackFolder final : public ModelAssetPacks {
public:
    explicit AssetPackFolder(QString packsFolder = defaultFolder(), ModelManifests manifests = {});

    // "/usr/share/quillora/model-packs"
    [[nodiscard]] static QString defaultFolder();

    [[nodiscard]] ModelResult<std::optional<QString>> localDirectory(const ModelSpec& spec) const override;
    [[nodiscard]] ModelResult<QString> prepare(const ModelSpec& spec, bool allowMetered, const Progress& progress,
                                               std::stop_token stop) override;
    [[nodiscard]] ModelResult<void> remove(const ModelSpec& spec) override;

private:
    QString m_packsFolder;
    ModelManifests m_manifests;
};

}  // namespace quillora
