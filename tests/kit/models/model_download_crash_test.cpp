#include "kit/models/model_download.h"
#include "kit/models/model_test_files.h"
#include "kit/models/model_test_server.h"
#include "kit/models/trusting_download.h"
#include "support/crash_child.h"
#include "support/temp_folder.h"

#include <QDir>
#include <QSslCertificate>

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <thread>

namespace quillora {
namespace {

using namespace std::chrono_literals;

constexpr auto rootVariable = "QUILLORA_CRASH_MODELS_ROOT";
constexpr auto serverVariable = "QUILLORA_CRASH_MODELS_SERVER";
constexpr auto trustVariable = "QUILLORA_CRASH_MODELS_CA";

// A catalogue revision, so that tidying the models folder keeps it; its files are the test's own.
ModelSpec testSpec() { return ModelSpec::speech(); }

std::vector<ModelFile> testFiles() {
    return {test::modelFile(QStringLiteral("model.safetensors"), test::patterned(400'000, 'w')),
            test::modelFile(QStringLiteral("config.json"), test::patterned(40'000, 'c'))};
}

TEST(ModelDownloadCrashChild, DISABLED_DownloadsUntilKilled) {
    const QString root = qEnvironmentVariable(rootVariable);
    if (root.isEmpty()) GTEST_SKIP() << "run by ModelDownloadCrash only";
    const ModelDownload::Options options =
        test::trustingDownload(qEnvironmentVariable(serverVariable), qgetenv(trustVariable));
    ModelDownload download(ModelDelivery::cloudflare, options);
    std::printf("downloading\n");
    std::fflush(stdout);
    const auto result = test::awaitFuture(download.prepare(testSpec(), root, testFiles(), true, true, {}), 60s);
    ASSERT_TRUE(result && *result);
    std::printf("verified\n");
    std::fflush(stdout);
    std::this_thread::sleep_for(60s);  // the parent kills it here at the latest
}

// Listed, of the listed size and with the listed digest; anything else in the revision folder fails.
QStringList unverified(const QString& folder) {
    QStringList found;
    const auto files = testFiles();
    for (const QString& name :
         QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        const auto listed =
            std::find_if(files.begin(), files.end(), [&](const ModelFile& f) { return f.name == name; });
        const auto digest = ModelDownload::sha256(QDir(folder).filePath(name));
        if (listed == files.end() || !digest || *digest != listed->sha256) found << name;
    }
    return found;
}

TEST(ModelDownloadCrash, ADownloadKilledMidFileNeverLeavesAnUnverifiedFileInTheRevisionFolder) {
    auto& server = test::modelServer();
    ASSERT_TRUE(server.isRunning()) << server.error().toStdString();
    const ModelSpec spec = testSpec();
    // The server is shared with the other model tests: what this one serves goes when it ends.
    struct Served {
        QString folder;
        ~Served() { QDir(folder).removeRecursively(); }
    } served{server.root() + "/models/" + spec.folder + "/" + spec.revision};
    for (const ModelFile& file : testFiles())
        test::writeFile(served.folder + "/" + file.name,
                        file.name == u"config.json" ? test::patterned(40'000, 'c') : test::patterned(400'000, 'w'));

    const std::uint32_t seed = test::crashSeed("ModelDownloadCrash");
    std::mt19937 random(seed);
    test::TempFolder root;
    QProcessEnvironment environment;
    environment.insert(QLatin1String(rootVariable), root.path());
    // Pieces of 16 KiB 20 ms apart: the weights take about half a second to arrive.
    environment.insert(QLatin1String(serverVariable), server.baseAddress(QStringLiteral("slow/")));
    environment.insert(QLatin1String(trustVariable), QString::fromLatin1(test::trustedPem(server)));
    const QString revision = spec.directory(root.path());
    const int runs = test::crashRuns(6, 20);
    bool completed = false;
    for (int run = 0; run < runs && !completed; ++run) {
        const auto delay = std::chrono::milliseconds(50 + random() % 500);
        SCOPED_TRACE(
            QStringLiteral("run %1: seed %2, killed %3 ms in").arg(run).arg(seed).arg(delay.count()).toStdString());
        test::CrashChild child(QStringLiteral("ModelDownloadCrashChild.DISABLED_DownloadsUntilKilled"), environment);
        ASSERT_TRUE(child.waitFor([](const QString& line) { return line == u"downloading"; }, 60s))
            << child.errors().toStdString();
        completed = child.waitFor([](const QString& line) { return line == u"verified"; }, delay).has_value();
        child.kill();
        EXPECT_EQ(unverified(revision), QStringList());
    }
    // A run left to finish installs both files, and tidying at the next start leaves nothing behind.
    test::CrashChild child(QStringLiteral("ModelDownloadCrashChild.DISABLED_DownloadsUntilKilled"), environment);
    ASSERT_TRUE(child.waitFor([](const QString& line) { return line == u"verified"; }, 120s))
        << child.errors().toStdString();
    child.kill();
    EXPECT_EQ(unverified(revision), QStringList());
    EXPECT_EQ(test::entries(revision),
              (QStringList{QStringLiteral("config.json"), QStringLiteral("model.safetensors")}));
    ModelSpec::tidyModels(root.path());
    EXPECT_EQ(test::entries(root.filePath(QStringLiteral("Models"))), QStringList{spec.revision});
}

}  // namespace
}  // namespace quillora
