#include "kit/models/model_files.h"
#include "kit/models/model_test_files.h"
#include "kit/models/model_test_server.h"
#include "kit/models/trusting_download.h"
#include "support/disk_filler.h"
#include "support/private_mount.h"
#include "support/temp_folder.h"

#include <QDir>
#include <QSslCertificate>
#include <QUuid>

#include <gtest/gtest.h>

namespace quillora {
namespace {

using namespace std::chrono_literals;
using State = ModelFiles::State;

constexpr auto diskVariable = "QUILLORA_DOWNLOAD_DISK";
constexpr auto revisionVariable = "QUILLORA_DOWNLOAD_REVISION";
constexpr auto serverVariable = "QUILLORA_DOWNLOAD_SERVER";
constexpr auto trustVariable = "QUILLORA_DOWNLOAD_CA";

const QByteArray& weights() {
    static const QByteArray bytes = test::patterned(2'000'000, 'w');
    return bytes;
}
const QByteArray& config() {
    static const QByteArray bytes = test::patterned(20'000, 'c');
    return bytes;
}

ModelSpec testSpec(const QString& revision) {
    return ModelSpec{QStringLiteral("test-model"),
                     revision,
                     QStringLiteral("Latest"),
                     {},
                     std::vector<ModelFile>{test::modelFile(QStringLiteral("config.json"), config()),
                                            test::modelFile(QStringLiteral("model.safetensors"), weights())}};
}

// The child, on a file system of a few megabytes of its own: the disk fills while the weights
// arrive, then space comes back and the download is tried again.
TEST(ModelDownloadFullDiskChild, DISABLED_FillsTheDiskMidFile) {
    const QString disk = qEnvironmentVariable(diskVariable);
    if (disk.isEmpty()) GTEST_SKIP() << "run by ModelDownloadFullDisk only";
    const QString root = disk + QStringLiteral("/Quillora");
    const ModelSpec spec = testSpec(qEnvironmentVariable(revisionVariable));
    const ModelDownload::Options options =
        test::trustingDownload(qEnvironmentVariable(serverVariable), qgetenv(trustVariable));
    ModelFiles files(spec, root, std::make_shared<ModelDownload>(nullptr, options));

    files.download(true);
    // The weights are flowing (the small config came first): now the disk fills.
    ASSERT_TRUE(
        test::waitUntil([&] { return files.state().kind == State::Case::downloading && files.progress() > 0.1; }, 60s))
        << "never downloading: " << files.state().message.toStdString();
    std::optional<test::DiskFiller> filler(std::in_place, disk + QStringLiteral("/filler"));
    ASSERT_TRUE(test::waitUntil([&] { return !files.busy(); }, 60s));
    ASSERT_EQ(files.state().kind, State::Case::failed);
    const QString sentence = files.state().message;
    EXPECT_TRUE(sentence.startsWith(u"The download needs ")) << sentence.toStdString();
    EXPECT_TRUE(sentence.endsWith(u" Free some space, then try again.")) << sentence.toStdString();
    EXPECT_FALSE(files.present(spec));
    EXPECT_FALSE(files.ready());
    // No partial weights, temporary file or staging folder is left; only the finished config
    // stays in the revision folder.
    EXPECT_EQ(test::entries(QDir(root).filePath(QStringLiteral("Models"))), QStringList{spec.revision});
    EXPECT_EQ(test::entries(spec.directory(root)), QStringList{QStringLiteral("config.json")});

    // Space comes back: the same request succeeds.
    filler.reset();
    files.download(true);
    ASSERT_TRUE(test::waitUntil([&] { return !files.busy(); }, 60s));
    EXPECT_EQ(files.state(), State::ready()) << files.state().message.toStdString();
    EXPECT_TRUE(files.verified());
    EXPECT_EQ(test::entries(spec.directory(root)),
              (QStringList{QStringLiteral("config.json"), QStringLiteral("model.safetensors")}));
    EXPECT_EQ(test::entries(QDir(root).filePath(QStringLiteral("Models"))), QStringList{spec.revision});
}

TEST(ModelDownloadFullDisk, ADiskFilledMidFileSaysSoKeepsNothingPartialAndARetrySucceeds) {
    const test::PrivateMount disk;
    ASSERT_TRUE(disk.made());
    if (const auto reason = disk.unavailable()) GTEST_SKIP() << reason->toStdString();
    auto& server = test::modelServer();
    ASSERT_TRUE(server.isRunning()) << server.error().toStdString();
    const QString revision = QUuid::createUuid().toString(QUuid::Id128) + QStringLiteral("00000000");
    const ModelSpec spec = testSpec(revision);
    // The server is shared with the other model tests: what this one serves goes when it ends.
    struct Served {
        QString folder;
        ~Served() { QDir(folder).removeRecursively(); }
    } served{server.root() + "/models/" + spec.folder + "/" + spec.revision};
    test::writeFile(served.folder + "/config.json", config());
    test::writeFile(served.folder + "/model.safetensors", weights());

    QProcessEnvironment environment;
    environment.insert(QLatin1String(revisionVariable), revision);
    // Pieces of 16 KiB 20 ms apart: the weights take over two seconds to arrive.
    environment.insert(QLatin1String(serverVariable), server.baseAddress(QStringLiteral("slow/")));
    environment.insert(QLatin1String(trustVariable), QString::fromLatin1(test::trustedPem(server)));
    const auto outcome = disk.run(8, QStringLiteral("ModelDownloadFullDiskChild.DISABLED_FillsTheDiskMidFile"),
                                  diskVariable, environment);
    EXPECT_EQ(outcome.exitCode, 0) << outcome.output.toStdString();
    EXPECT_TRUE(outcome.output.contains(u"[  PASSED  ] 1 test")) << outcome.output.toStdString();
}

}  // namespace
}  // namespace quillora
