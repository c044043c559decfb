#pragma once

#include "foundation/settings_catalogue.h"
#include "kit/models/model_error.h"

#include <QString>
#include <QVariant>

#include <cstdint>
#include <optional>
#include <vector>

namespace quillora {

class Defaults;

// One manifest entry.
struct ModelFile {
    QString name;  // a bare file name inside the revision folder
    std::int64_t size = 0;
    QString sha256;  // 64 lower-case hexadecimal digits
    bool operator==(const ModelFile&) const = default;
};

// Where a build obtains model files: the model download server, or installed model packs.
enum class ModelDelivery { cloudflare, appleHosted };

// The build's delivery. Packaged builds that install model packs define QUILLORA_USES_MODEL_PACKS=1.
[[nodiscard]] ModelDelivery configuredModelDelivery();
// Reads the build flag as the delivery: only a Boolean true chooses model packs.
[[nodiscard]] ModelDelivery modelDelivery(const QVariant& usesAppleHosting);

// The settings model delivery reads: the server's base address and the support e-mail address.
struct ModelDeliverySettings {
    static inline const QString& serverAddressKey = Settings::Models::serverAddress.key;
    static inline const QString& supportAddressKey = Settings::Models::supportAddress.key;

    QString serverAddress = QStringLiteral("https://models.travun.app/");
    QString supportAddress = QStringLiteral("support@travun.app");

    // Stored values that are not strings, or addresses that are not https with a final "/", are ignored.
    [[nodiscard]] static ModelDeliverySettings read(const Defaults& defaults);
};

// Where the manifest resources lie: the application's resources, or a folder a test fills.
struct ModelManifests {
    QString folder = QStringLiteral(":/quillora/models");
};

// One catalogue entry.
struct ModelSpec {
    QString folder;
    QString revision;
    QString manifest;
    std::vector<ModelSpec> earlier;
    std::optional<std::vector<ModelFile>> pinned;

    bool operator==(const ModelSpec&) const = default;

    [[nodiscard]] static const ModelSpec& speech();
    [[nodiscard]] static const ModelSpec& language();
    [[nodiscard]] static const ModelSpec& armenianAdapter();
    [[nodiscard]] static const std::vector<ModelSpec>& all();

    // "<root>/Models", created with intermediate folders.
    [[nodiscard]] static ModelResult<QString> modelsFolder(const QString& root);
    // "<root>/Models/<revision>"; nothing is created.
    [[nodiscard]] QString directory(const QString& root) const;
    // The model's folder on the server: the base address, "models/" and the folder.
    [[nodiscard]] QString host(const ModelDeliverySettings& settings) const;
    [[nodiscard]] QString assetPackID() const { return QStringLiteral("model") + revision; }
    [[nodiscard]] QString assetPackPath() const { return QStringLiteral("models/%1/%2").arg(folder, revision); }

    // The revision's files: the pinned list, else the manifest. A missing manifest is ModelSpecError.
    [[nodiscard]] ModelResult<std::vector<ModelFile>> files(const ModelManifests& manifests = {}) const;
    // Total listed size; 0 when the list cannot be read. Read again at every call.
    [[nodiscard]] std::int64_t bytes(const ModelManifests& manifests = {}) const;
    // `bytes` in gigabytes with one fraction digit, "2.3 GB".
    [[nodiscard]] QString size(const ModelManifests& manifests = {}) const;

    // The adapter a language needs of its own, by the language's code.
    [[nodiscard]] static std::optional<ModelSpec> adapter(const QString& languageCode);
    // The recogniser's folder names joined by "+", for logs and events.
    [[nodiscard]] static QString recognizer(const QString& languageCode);

    // Removes what the application made in the models folder and no longer needs: revisions and
    // their staging folders not in the catalogue, cut-off transfers, and staging leftovers inside
    // current revisions. Nothing else, and nothing through a link. Never fails; failures and
    // removals are logged.
    static void tidyModels(const QString& root);
    // Removes one file or folder; a link goes itself, never what it names. False and logged on failure.
    static bool remove(const QString& path);
    // Whether a file or folder is at `path`; a dangling link counts.
    [[nodiscard]] static bool exists(const QString& path);
};

// Decodes a manifest: an array of {"name", "size", "sha256"}; one bad element spoils the whole.
[[nodiscard]] ModelResult<std::vector<ModelFile>> decodeManifest(const QByteArray& json);
[[nodiscard]] QString displaySize(std::int64_t bytes);

namespace AppPaths {
// "$XDG_DATA_HOME/Quillora"; not created here.
[[nodiscard]] QString support();
}  // namespace AppPaths

}  // namespace quillora
