#pragma once

#include "kit/models/model_files.h"
#include "kit/models/model_test_files.h"
#include "support/test_files.h"

#include <QDir>

#include <filesystem>
#include <memory>

namespace quillora::test {

// A catalogue entry (so tidying keeps its folder) with a small pinned file list.
struct SmallModel {
    ModelSpec spec;
    QByteArray weights;
    QByteArray config = "{\"hidden\": 8}";

    explicit SmallModel(ModelSpec catalogue, qsizetype size = 20'000) : spec(std::move(catalogue)) {
        weights = patterned(size, char('a' + spec.revision.size() % 7));
        spec.pinned = std::vector<ModelFile>{modelFile("model.safetensors", weights), modelFile("config.json", config)};
    }

    void install(const QString& root) const { write(spec.directory(root)); }
    // Under an HTTPS fixture's root, where the download layer asks for it.
    void serve(const QString& serverRoot) const { write(serverRoot + "/models/" + spec.folder + "/" + spec.revision); }
    [[nodiscard]] std::unique_ptr<ModelFiles> files(const QString& root, ModelDownload::Options options = {}) const {
        return std::make_unique<ModelFiles>(spec, root,
                                            std::make_shared<ModelDownload>(ModelDelivery::cloudflare, options));
    }

private:
    void write(const QString& folder) const {
        writeFile(folder + "/model.safetensors", weights);
        writeFile(folder + "/config.json", config);
    }
};

// Every file of a model folder copied under root as the catalogue entry's revision, and pinned
// with its digest.
inline ModelSpec installedCopy(ModelSpec spec, const QDir& source, const QString& root) {
    std::vector<ModelFile> listed;
    for (const QString& name : source.entryList(QDir::Files, QDir::Name)) {
        const QByteArray contents = readFile(source.filePath(name));
        writeFile(spec.directory(root) + "/" + name, contents);
        listed.push_back(modelFile(name, contents));
    }
    spec.pinned = listed;
    return spec;
}

// The speech model's files over a copy of the model folder `source` installed under root, as the
// speech setup reads them.
inline std::unique_ptr<ModelFiles> installedSpeechFiles(const std::filesystem::path& source, const QString& root) {
    const ModelSpec spec = installedCopy(ModelSpec::speech(), QDir(QString::fromStdString(source.string())), root);
    return std::make_unique<ModelFiles>(spec, root, std::make_shared<ModelDownload>(ModelDelivery::cloudflare));
}

}  // namespace quillora::test
