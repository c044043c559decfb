// The build's manifests written from a folder of revision folders, read back by the catalogue and
// verified against the files, with tiny model folders standing in for the real revisions.

#include "kit/models/model_download.h"
#include "kit/models/model_spec.h"
#include "support/temp_folder.h"
#include "tiny_asr_model.h"
#include "tiny_model.h"

#include <QCryptographicHash>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

namespace quillora {
namespace {

std::vector<ModelSpec> everyRevision() {
    std::vector<ModelSpec> specs;
    for (const ModelSpec& spec : ModelSpec::all()) {
        specs.push_back(spec);
        for (const ModelSpec& old : spec.earlier) specs.push_back(old);
    }
    return specs;
}

void write(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(bytes);
}

// What a manifest must list for a folder: its visible files in name order.
std::vector<ModelFile> listing(const QString& folder) {
    std::vector<ModelFile> files;
    for (const QFileInfo& info : QDir(folder).entryInfoList(QDir::Files, QDir::Name)) {
        QFile file(info.filePath());
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        QCryptographicHash hash(QCryptographicHash::Sha256);
        hash.addData(&file);
        files.push_back({info.fileName(), info.size(), QString::fromLatin1(hash.result().toHex())});
    }
    return files;
}

bool writeManifests(const QString& from, const QString& out) {
    const QString cmake = QStandardPaths::findExecutable(QStringLiteral("cmake"));
    if (cmake.isEmpty()) return false;
    QProcess process;
    process.start(cmake, {QStringLiteral("-D"), QStringLiteral("FROM=") + from, QStringLiteral("-D"),
                          QStringLiteral("OUT=") + out, QStringLiteral("-P"),
                          QStringLiteral(QUILLORA_SOURCE_DIR "/cmake/ModelManifests.cmake")});
    return process.waitForFinished(120'000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

TEST(ModelManifestsFromFolders, ListEveryRevisionsFilesSoTheyVerify) {
    test::TempFolder root;
    const QString models = root.filePath("Models");
    const auto specs = everyRevision();
    ASSERT_EQ(specs.size(), 5u);
    for (const ModelSpec& spec : specs) {
        const QString folder = models + '/' + spec.revision;
        ASSERT_TRUE(QDir().mkpath(folder));
        if (spec == ModelSpec::speech()) {
            ASSERT_TRUE(ml::test::writeTinyAsrModel(folder.toStdString()));
        } else if (spec == ModelSpec::language()) {
            ASSERT_TRUE(ml::test::writeTinyModel(folder.toStdString()));
        } else {
            write(folder + "/adapter.safetensors", spec.revision.toLatin1().repeated(100));
            write(folder + "/adapter \"config\".json", "{}");
        }
        // Neither staging leftovers nor subfolders belong to the model.
        write(folder + "/.partial", "left over");
        ASSERT_TRUE(QDir().mkpath(folder + "/nested"));
    }
    const QString out = root.filePath("manifests");
    ASSERT_TRUE(writeManifests(models, out));

    for (const ModelSpec& spec : specs) {
        SCOPED_TRACE(spec.manifest.toStdString());
        const QString folder = models + '/' + spec.revision;
        const auto files = spec.files(ModelManifests{out});
        ASSERT_TRUE(files);
        EXPECT_EQ(*files, listing(folder));
        EXPECT_GE(files->size(), 2u);
        for (const ModelFile& file : *files) {
            const auto valid = ModelDownload::valid(file, folder);
            EXPECT_TRUE(valid && *valid) << file.name.toStdString();
        }
    }
}

TEST(ModelManifestsFromFolders, AMissingOrEmptyRevisionGetsNoManifest) {
    test::TempFolder root;
    const QString models = root.filePath("Models");
    ASSERT_TRUE(QDir().mkpath(models + '/' + ModelSpec::language().revision));
    write(models + '/' + ModelSpec::language().revision + "/.partial", "only staging");
    const QString out = root.filePath("manifests");
    ASSERT_TRUE(writeManifests(models, out));
    for (const ModelSpec& spec : everyRevision()) {
        const auto files = spec.files(ModelManifests{out});
        ASSERT_FALSE(files) << spec.manifest.toStdString();
        EXPECT_TRUE(std::holds_alternative<ModelSpecError>(files.error())) << spec.manifest.toStdString();
    }
}

}  // namespace
}  // namespace quillora
