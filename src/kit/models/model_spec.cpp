#include "kit/models/model_spec.h"

#include "foundation/defaults.h"
#include "foundation/diagnostics.h"
#include "foundation/private_files.h"
#include "foundation/uuid_text.h"
#include "kit/models/model_download.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QStandardPaths>
#include <QUrl>

#include <sys/stat.h>
#include <sys/xattr.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>

#ifndef QUILLORA_USES_MODEL_PACKS
#define QUILLORA_USES_MODEL_PACKS 0
#endif

namespace quillora {

ModelDelivery modelDelivery(const QVariant& usesAppleHosting) {
    if (usesAppleHosting.typeId() == QMetaType::Bool && usesAppleHosting.toBool()) return ModelDelivery::appleHosted;
    return ModelDelivery::cloudflare;
}

ModelDelivery configuredModelDelivery() { return modelDelivery(QVariant(bool(QUILLORA_USES_MODEL_PACKS))); }

ModelDeliverySettings ModelDeliverySettings::read(const Defaults& defaults) {
    ModelDeliverySettings settings;
    if (auto server = defaults.stored(Settings::Models::serverAddress)) {
        const QUrl url(*server, QUrl::StrictMode);
        if (url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty() &&
            server->endsWith(QLatin1Char('/')))
            settings.serverAddress = *server;
    }
    if (auto support = defaults.stored(Settings::Models::supportAddress); support && !support->isEmpty())
        settings.supportAddress = *support;
    return settings;
}

const ModelSpec& ModelSpec::speech() {
    static const ModelSpec spec{
        "qwen3-asr-1.7b-8bit", "a8379a2e2f9e313c9292cdf1af4055ab56d50d55", "SpeechModelFiles", {}, std::nullopt};
    return spec;
}

const ModelSpec& ModelSpec::language() {
    static const ModelSpec spec{"qwen3-4b-instruct-2507-4bit",
                                "50d427756c6b1b2fe0c0a10f67fbda1fc8e82c1b",
                                "LanguageModelFiles",
                                {},
                                std::nullopt};
    return spec;
}

const ModelSpec& ModelSpec::armenianAdapter() {
    static const ModelSpec spec{"qwen3-asr-1.7b-armenian-adapter",
                                "de82eafce9ae7acaf46b2659e5d6e1cb919b4ec8",
                                "ArmenianAdapterFiles",
                                {
                                    ModelSpec{"qwen3-asr-1.7b-armenian-adapter",
                                              "a194c5160c6acb1ad960ab747dabcad0e7d6b90b",
                                              "ArmenianAdapterFiles-a194c516",
                                              {},
                                              std::nullopt},
                                    ModelSpec{"qwen3-asr-1.7b-armenian-adapter",
                                              "dd0667e12f4f3384fff81d07c072b33baf9aa8d6",
                                              "ArmenianAdapterFiles-dd0667e1",
                                              {},
                                              std::nullopt},
                                },
                                std::nullopt};
    return spec;
}

const std::vector<ModelSpec>& ModelSpec::all() {
    static const std::vector<ModelSpec> entries{speech(), language(), armenianAdapter()};
    return entries;
}

ModelResult<QString> ModelSpec::modelsFolder(const QString& root) {
    const QString folder = QDir(root).filePath(QStringLiteral("Models"));
    if (!PrivateFiles::makeFolder(folder)) {
        return std::unexpected(
            FileError{FileError::Code::writeUnknown, QStringLiteral("Couldn’t create the folder “%1”.").arg(folder)});
    }
    return folder;
}

QString ModelSpec::directory(const QString& root) const {
    return QDir(root).filePath(QStringLiteral("Models/") + revision);
}

QString ModelSpec::host(const ModelDeliverySettings& settings) const {
    return settings.serverAddress + QStringLiteral("models/") + folder;
}

ModelResult<std::vector<ModelFile>> decodeManifest(const QByteArray& json) {
    const auto malformed = [] {
        return std::unexpected(
            ModelError(FileError{FileError::Code::other,
                                 QStringLiteral("The data couldn’t be read because it isn’t in the correct format.")}));
    };
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isArray()) return malformed();
    std::vector<ModelFile> files;
    for (const QJsonValue& element : document.array()) {
        if (!element.isObject()) return malformed();
        const QJsonObject object = element.toObject();
        const QJsonValue name = object.value(QLatin1String("name"));
        const QJsonValue size = object.value(QLatin1String("size"));
        const QJsonValue sha = object.value(QLatin1String("sha256"));
        if (!name.isString() || !sha.isString() || !size.isDouble()) return malformed();
        // Integral values only; QJsonValue keeps 64-bit integers exact.
        const auto sentinel = std::numeric_limits<qint64>::min();
        const qint64 bytes = size.toInteger(sentinel);
        if (bytes == sentinel && size.toDouble() != double(sentinel)) return malformed();
        files.push_back({name.toString(), bytes, sha.toString()});
    }
    return files;
}

ModelResult<std::vector<ModelFile>> ModelSpec::files(const ModelManifests& manifests) const {
    if (pinned) return *pinned;
    QFile file(QDir(manifests.folder).filePath(manifest + QStringLiteral(".json")));
    if (!file.exists()) return std::unexpected(ModelSpecError{manifest});
    if (!file.open(QIODevice::ReadOnly)) {
        return std::unexpected(FileError{FileError::Code::other, file.errorString()});
    }
    return decodeManifest(file.readAll());
}

std::int64_t ModelSpec::bytes(const ModelManifests& manifests) const {
    const auto list = files(manifests);
    if (!list) return 0;
    std::int64_t total = 0;
    for (const ModelFile& file : *list) total += file.size;
    return total;
}

QString displaySize(std::int64_t bytes) {
    return QLocale::system().toString(double(bytes) / 1e9, 'f', 1) + QStringLiteral(" GB");
}

QString ModelSpec::size(const ModelManifests& manifests) const { return displaySize(bytes(manifests)); }

std::optional<ModelSpec> ModelSpec::adapter(const QString& languageCode) {
    if (languageCode == QLatin1String("hy")) return armenianAdapter();
    return std::nullopt;
}

QString ModelSpec::recognizer(const QString& languageCode) {
    QString names = speech().folder;
    if (const auto extra = adapter(languageCode)) names += QLatin1Char('+') + extra->folder;
    return names;
}

bool ModelSpec::exists(const QString& path) {
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

bool ModelSpec::remove(const QString& path) {
    const QFileInfo info(path);
    bool removed = false;
    QString reason;
    if (info.isDir() && !info.isSymLink()) {
        removed = QDir(path).removeRecursively();
        if (!removed) reason = QStringLiteral("The folder couldn’t be removed.");
    } else {
        QFile file(path);
        removed = file.remove();
        if (!removed) reason = file.errorString();
    }
    if (!removed) {
        qCCritical(Diagnostics::models(), "Couldn’t remove %s from the models: %s", qUtf8Printable(info.fileName()),
                   qUtf8Printable(reason));
    }
    return removed;
}

namespace {

// 40 lower-case hexadecimal digits.
bool isRevision(QStringView name) {
    return name.size() == 40 && std::all_of(name.begin(), name.end(), [](QChar c) {
               return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f');
           });
}

// Only what this application puts in the models folder: revision folders (also of revisions the
// catalogue no longer lists), their staging folders, transfers cut off before they were published
// (named by an upper-case id), and folders that carry the application's verification stamps.
bool madeHere(const QString& folder, const QString& name) {
    if (isRevision(name)) return true;
    if (name.endsWith(QLatin1String(".partial")) && isRevision(QStringView(name).chopped(8))) return true;
    const QString path = QDir(folder).filePath(name);
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0) return false;
    if (S_ISREG(info.st_mode)) return isUuidText(name);
    return S_ISDIR(info.st_mode) &&
           ::getxattr(QFile::encodeName(path).constData(), ModelDownload::stampAttribute, nullptr, 0) >= 0;
}

void removeMadeHere(const QString& path) {
    if (ModelSpec::remove(path))
        qCInfo(Diagnostics::models(), "Removed %s from the models", qUtf8Printable(QFileInfo(path).fileName()));
}

}  // namespace

void ModelSpec::tidyModels(const QString& root) {
    const auto folder = modelsFolder(root);
    if (!folder) {
        qCCritical(Diagnostics::models(), "Couldn’t tidy the models: %s",
                   qUtf8Printable(errorDescription(folder.error(), {})));
        return;
    }
    // A linked folder is a place the user chose and may share with other programs: nothing in it
    // is removed through the link.
    if (QFileInfo(*folder).isSymLink()) {
        qCInfo(Diagnostics::models(), "The models folder is a link, so it wasn’t tidied");
        return;
    }
    QDir dir(*folder);
    if (!dir.exists() || !dir.isReadable()) {
        qCCritical(Diagnostics::models(), "Couldn’t tidy the models: %s", "The folder couldn’t be listed.");
        return;
    }
    std::set<QString> kept;
    for (const ModelSpec& spec : all()) {
        kept.insert(spec.revision);
        for (const ModelSpec& old : spec.earlier) kept.insert(old.revision);
    }
    const QStringList names = dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& name : names) {
        if (!kept.contains(name) && madeHere(*folder, name)) removeMadeHere(dir.filePath(name));
    }
    for (const ModelSpec& spec : all()) {
        const QString revision = spec.directory(root);
        if (QFileInfo(revision).isSymLink()) continue;
        const QString staging = QDir(revision).filePath(QStringLiteral(".partial"));
        if (exists(staging)) removeMadeHere(staging);
    }
}

namespace AppPaths {
QString support() {
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
        .filePath(QStringLiteral("Quillora"));
}
}  // namespace AppPaths

}  // namespace quillora
