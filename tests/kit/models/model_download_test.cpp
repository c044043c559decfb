#include "kit/models/model_download.h"

#include "kit/models/model_test_files.h"
#include "kit/models/model_test_server.h"
#include "support/temp_folder.h"

#include <QUuid>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

namespace quillora {
namespace {

using namespace std::chrono_literals;
using test::modelFile;
using test::writeFile;

struct Report {
    double fraction;
    QString text;
};

// Progress reports as they arrive from any thread.
class Reports {
public:
    ModelDownload::Progress sink() {
        return [this](double fraction, const QString& text) {
            std::lock_guard lock(m_mutex);
            m_reports.push_back({fraction, text});
        };
    }
    std::vector<Report> all() const {
        std::lock_guard lock(m_mutex);
        return m_reports;
    }
    bool any(const QString& prefix) const {
        for (const Report& report : all())
            if (report.text.startsWith(prefix)) return true;
        return false;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<Report> m_reports;
};

// A pack source over a real pack folder that counts removals and can be told the pack is not
// on this computer yet, so that preparing it is the way to get it.
class CountingPacks final : public ModelAssetPacks {
public:
    CountingPacks(QString packs, ModelManifests manifests) : m_folder(packs, manifests) {}
    ModelResult<std::optional<QString>> localDirectory(const ModelSpec& spec) const override {
        if (notLocal) return std::unexpected(noSuchFile());
        return m_folder.localDirectory(spec);
    }
    ModelResult<QString> prepare(const ModelSpec& spec, bool, const Progress& progress, std::stop_token) override {
        ++prepared;
        progress(0.5, QStringLiteral("Fetching the pack"));
        notLocal = false;
        const auto local = m_folder.localDirectory(spec);
        if (!local || !*local) return std::unexpected(AssetPackUnavailable{});
        return **local;
    }
    ModelResult<void> remove(const ModelSpec&) override {
        ++removed;
        return {};
    }
    std::atomic<bool> notLocal = false;
    std::atomic<int> prepared = 0;
    std::atomic<int> removed = 0;

private:
    AssetPackFolder m_folder;
};

class ModelDownloadTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server().isRunning()) << server().error().toStdString(); }
    static test::HttpsServerFixture& server() { return test::modelServer(); }

    ModelDownload::Options options(const QString& prefix = {}) const {
        ModelDownload::Options options;
        options.settings.serverAddress = server().baseAddress(prefix);
        const auto trust = server().trustingConfiguration();
        const auto idle = idleTimeout;
        options.configuration = [trust, idle] {
            FileDownload::Configuration configuration;
            configuration.ssl = trust;
            configuration.idleTimeout = idle;
            return configuration;
        };
        options.availableSpace = [this](const QString&) { return space; };
        return options;
    }

    // Puts a file where the server serves that model's revision.
    void serve(const ModelFile& file, const QByteArray& contents) const {
        writeFile(server().root() + "/models/" + spec.folder + "/" + spec.revision + "/" + file.name, contents);
    }

    ModelResult<void> prepare(ModelDownload& download, const std::vector<ModelFile>& files, bool allowDownload = true,
                              std::stop_token stop = {}) {
        auto result = test::awaitFuture(
            download.prepare(spec, root.path(), files, allowDownload, true, reports.sink(), std::move(stop)));
        EXPECT_TRUE(result) << "the preparation did not end";
        return result ? *result : ModelResult<void>(std::unexpected(Cancellation{}));
    }

    QString revisionFolder() const { return spec.directory(root.path()); }
    QStringList modelsEntries() const { return test::entries(root.filePath("Models")); }

    test::TempFolder root;
    Reports reports;
    std::optional<std::int64_t> space;
    std::optional<std::chrono::milliseconds> idleTimeout;
    const ModelSpec spec{
        "test-model", QUuid::createUuid().toString(QUuid::Id128) + "00000000", "TestModelFiles", {}, std::nullopt};
    const QByteArray weights = test::patterned(300'000, 'w');
    const QByteArray config = "{\"layers\": 2}";
    const ModelFile weightsFile = modelFile("model.safetensors", weights);
    const ModelFile configFile = modelFile("config.json", config);
};

TEST_F(ModelDownloadTest, InstallsMissingFilesVerifiedAndStamped) {
    serve(weightsFile, weights);
    serve(configFile, config);
    writeFile(revisionFolder() + "/stale.safetensors", "old");
    ModelDownload download(ModelDelivery::cloudflare, options());

    ASSERT_TRUE(prepare(download, {weightsFile, configFile}));

    EXPECT_EQ(test::readFile(revisionFolder() + "/model.safetensors"), weights);
    EXPECT_EQ(test::readFile(revisionFolder() + "/config.json"), config);
    EXPECT_EQ(test::entries(revisionFolder()), (QStringList{"config.json", "model.safetensors"}));
    EXPECT_EQ(ModelDownload::stamps(revisionFolder()).size(), 2u);
    EXPECT_EQ(modelsEntries(), QStringList{spec.revision});  // no staging folder, no temporary file
    const auto all = reports.all();
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.front().text, "Checking model.safetensors");
    EXPECT_EQ(all.front().fraction, 0.0);
    EXPECT_TRUE(reports.any("Downloading model.safetensors"));
    EXPECT_EQ(all.back().text, "Model files verified");
    EXPECT_EQ(all.back().fraction, 1.0);
    for (size_t i = 1; i < all.size(); ++i) EXPECT_GE(all[i].fraction, all[i - 1].fraction);
    EXPECT_FALSE(download.running());
}

TEST_F(ModelDownloadTest, ValidStampedFilesNeedNoTransferNoHashAndNoSpace) {
    writeFile(revisionFolder() + "/model.safetensors", weights);
    writeFile(revisionFolder() + "/config.json", config);
    ASSERT_EQ(ModelDownload::valid(weightsFile, revisionFolder()), true);
    ASSERT_EQ(ModelDownload::valid(configFile, revisionFolder()), true);
    auto unreachable = options();
    unreachable.settings.serverAddress = test::HttpsServerFixture::refusedAddress();
    space = 0;
    ModelDownload download(ModelDelivery::cloudflare, unreachable);

    ASSERT_TRUE(prepare(download, {weightsFile, configFile}));

    const auto all = reports.all();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].text, "Checking model.safetensors");
    EXPECT_EQ(all[0].fraction, 0.0);
    EXPECT_EQ(all[1].text, "Checking config.json");
    EXPECT_DOUBLE_EQ(all[1].fraction, double(weights.size()) / double(weights.size() + config.size()));
    EXPECT_EQ(all[2].text, "Model files verified");
}

TEST_F(ModelDownloadTest, AnEmptyListRemovesEveryWeightAndReportsOnlyTheEnd) {
    writeFile(revisionFolder() + "/a.safetensors", "a");
    writeFile(revisionFolder() + "/tokenizer.json", "t");
    ModelDownload download(ModelDelivery::cloudflare, options());
    ASSERT_TRUE(prepare(download, {}));
    EXPECT_EQ(test::entries(revisionFolder()), QStringList{"tokenizer.json"});
    const auto all = reports.all();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].fraction, 1.0);
}

TEST_F(ModelDownloadTest, FileNamesArePercentEncodedInTheAddress) {
    const QByteArray contents = "odd name";
    const ModelFile odd = modelFile("weights #1?.json", contents);
    serve(odd, contents);
    ModelDownload download(ModelDelivery::cloudflare, options());
    ASSERT_TRUE(prepare(download, {odd}));
    EXPECT_EQ(test::readFile(revisionFolder() + "/" + odd.name), contents);
}

TEST_F(ModelDownloadTest, ServerAndTransferFailuresBecomeTheUsersErrors) {
    serve(configFile, "{\"layers\": 3}");  // right size, wrong digest
    const struct {
        const char* name;
        QString address;
        std::optional<std::chrono::milliseconds> idle;
        ModelFile file;
        ModelDownloadError expected;
        const char* sentence;
    } cases[] = {
        {"missing", server().baseAddress(), {}, weightsFile, ModelDownloadError::hostUnavailable(404), "(HTTP 404)"},
        {"partial content",
         server().baseAddress("status/206/"),
         {},
         weightsFile,
         ModelDownloadError::hostUnavailable(206),
         "(HTTP 206)"},
        {"damaged",
         server().baseAddress(),
         {},
         configFile,
         ModelDownloadError::verificationFailed("config.json"),
         "config.json arrived damaged and was discarded. Try again."},
        {"refused",
         test::HttpsServerFixture::refusedAddress(),
         {},
         weightsFile,
         ModelDownloadError::hostUnavailable(),
         "didn’t respond"},
        {"stalled", server().baseAddress("stall/"), 300ms, configFile, ModelDownloadError::hostUnavailable(),
         "didn’t respond"},
        {"endless",
         server().baseAddress("endless/"),
         {},
         configFile,
         ModelDownloadError::verificationFailed("config.json"),
         "arrived damaged"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        idleTimeout = c.idle;
        auto settings = options();
        settings.settings.serverAddress = c.address;
        settings.settings.supportAddress = "help@example.test";
        ModelDownload download(ModelDelivery::cloudflare, settings);
        const auto result = prepare(download, {c.file});
        ASSERT_FALSE(result);
        ASSERT_TRUE(std::holds_alternative<ModelDownloadError>(result.error()))
            << debugDescription(result.error()).toStdString();
        EXPECT_EQ(std::get<ModelDownloadError>(result.error()), c.expected);
        EXPECT_TRUE(errorDescription(result.error(), "help@example.test").contains(c.sentence))
            << errorDescription(result.error(), "help@example.test").toStdString();
        EXPECT_EQ(modelsEntries(), QStringList{spec.revision});
        EXPECT_FALSE(QFileInfo::exists(revisionFolder() + "/" + c.file.name));
    }
}

TEST_F(ModelDownloadTest, TooLittleSpaceFailsBeforeAnyCheck) {
    writeFile(revisionFolder() + "/config.json", config);  // present at its size, so not needed
    space = std::int64_t(weights.size()) - 1;
    ModelDownload download(ModelDelivery::cloudflare, options());
    const auto result = prepare(download, {weightsFile, configFile});
    ASSERT_FALSE(result);
    EXPECT_EQ(std::get<ModelDownloadError>(result.error()),
              ModelDownloadError::notEnoughSpace(weights.size(), weights.size() - 1));
    EXPECT_TRUE(reports.all().empty());
    EXPECT_TRUE(errorDescription(result.error(), {}).startsWith("The download needs "));
    EXPECT_TRUE(errorDescription(result.error(), {}).contains(" free, and this computer has "));

    space = std::int64_t(weights.size());
    serve(weightsFile, weights);
    EXPECT_TRUE(prepare(download, {weightsFile, configFile}));
}

TEST_F(ModelDownloadTest, ASecondPreparationWhileOneRunsIsBusy) {
    const QByteArray big = test::patterned(600'000, 'b');
    const ModelFile bigFile = modelFile("big.safetensors", big);
    serve(bigFile, big);
    ModelDownload download(ModelDelivery::cloudflare, options("slow/"));
    auto first = download.prepare(spec, root.path(), {bigFile}, true, true, reports.sink());
    ASSERT_TRUE(test::waitUntil([&] { return reports.any("Downloading"); }));

    const auto second = test::awaitFuture(download.prepare(spec, root.path(), {bigFile}, true, true, {}));
    ASSERT_TRUE(second && !*second);
    EXPECT_EQ(std::get<ModelDownloadError>(second->error()), ModelDownloadError::busy());

    const auto result = test::awaitFuture(first);
    ASSERT_TRUE(result);
    EXPECT_TRUE(*result);
    EXPECT_EQ(test::readFile(revisionFolder() + "/big.safetensors"), big);
}

TEST_F(ModelDownloadTest, CancellingDuringATransferLeavesNoStagingOrTemporaryFile) {
    const QByteArray big = test::patterned(600'000, 'c');
    const ModelFile bigFile = modelFile("big.safetensors", big);
    serve(bigFile, big);
    ModelDownload download(ModelDelivery::cloudflare, options("slow/"));
    std::stop_source stop;
    auto future = download.prepare(spec, root.path(), {bigFile}, true, true, reports.sink(), stop.get_token());
    ASSERT_TRUE(test::waitUntil([&] { return reports.any("Downloading"); }));
    stop.request_stop();
    const auto result = test::awaitFuture(future);
    ASSERT_TRUE(result && !*result);
    EXPECT_TRUE(isCancellation(result->error()));
    EXPECT_EQ(modelsEntries(), QStringList{spec.revision});
    EXPECT_TRUE(test::entries(revisionFolder()).isEmpty());
}

TEST_F(ModelDownloadTest, WithoutDownloadsAMissingFileIsNoSuchFile) {
    ModelDownload download(ModelDelivery::cloudflare, options());
    const auto result = prepare(download, {weightsFile}, false);
    ASSERT_FALSE(result);
    EXPECT_TRUE(isNoSuchFile(result.error()));
    EXPECT_TRUE(QFileInfo(revisionFolder()).isDir());
    EXPECT_EQ(modelsEntries(), QStringList{spec.revision});
    EXPECT_FALSE(download.hasLocalAssetPack(spec));
}

TEST_F(ModelDownloadTest, AnUnsafeNameFailsAtItsCheckBeforeAnyTransfer) {
    auto unreachable = options();
    unreachable.settings.serverAddress = test::HttpsServerFixture::refusedAddress();
    ModelDownload download(ModelDelivery::cloudflare, unreachable);
    const auto result = prepare(download, {{"../escape.safetensors", 3, "ab"}});
    ASSERT_FALSE(result);
    EXPECT_EQ(std::get<FileError>(result.error()).code, FileError::Code::readInvalidFileName);
}

class ModelPackImport : public ModelDownloadTest {
protected:
    void SetUp() override {
        ModelDownloadTest::SetUp();
        pinned = spec;
        pinned.pinned = std::vector<ModelFile>{weightsFile, configFile};
        pack = packs.filePath(pinned.assetPackID() + "/" + pinned.assetPackPath());
        writeFile(pack + "/model.safetensors", weights);
        writeFile(pack + "/config.json", config);
    }
    ModelResult<void> prepareFromPack(ModelDownload& download, bool allowDownload) {
        auto result = test::awaitFuture(
            download.prepare(pinned, root.path(), *pinned.pinned, allowDownload, true, reports.sink()));
        EXPECT_TRUE(result);
        return result ? *result : ModelResult<void>(std::unexpected(Cancellation{}));
    }
    test::TempFolder packs;
    ModelSpec pinned;
    QString pack;
};

TEST_F(ModelPackImport, APackOnThisComputerIsImportedWithoutDownloadingAndRemoved) {
    auto source = std::make_shared<CountingPacks>(packs.path(), ModelManifests{});
    ModelDownload download(source, options());
    EXPECT_TRUE(download.hasLocalAssetPack(pinned));

    ASSERT_TRUE(prepareFromPack(download, false));

    EXPECT_EQ(test::readFile(pinned.directory(root.path()) + "/model.safetensors"), weights);
    EXPECT_EQ(ModelDownload::stamps(pinned.directory(root.path())).size(), 2u);
    EXPECT_EQ(source->removed.load(), 1);
    EXPECT_EQ(source->prepared.load(), 0);
    EXPECT_EQ(test::readFile(pack + "/model.safetensors"), weights);  // the installed pack stays intact
    const auto all = reports.all();
    bool sawSecondCheck = false;
    for (const Report& report : all) {
        if (report.text == "Checking config.json") {
            sawSecondCheck = true;
            EXPECT_GE(report.fraction, 0.8);
        }
        if (report.text.startsWith("Verifying")) {
            EXPECT_GE(report.fraction, 0.8);
        }
    }
    EXPECT_TRUE(sawSecondCheck);
    EXPECT_EQ(modelsEntries(), QStringList{pinned.revision});
}

TEST_F(ModelPackImport, APackNotOnThisComputerIsFetchedWhenAllowedAndOtherwiseMissing) {
    auto source = std::make_shared<CountingPacks>(packs.path(), ModelManifests{});
    source->notLocal = true;
    ModelDownload download(source, options());
    EXPECT_FALSE(download.hasLocalAssetPack(pinned));

    const auto refused = prepareFromPack(download, false);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(isNoSuchFile(refused.error()));
    EXPECT_EQ(source->prepared.load(), 0);

    ASSERT_TRUE(prepareFromPack(download, true));
    EXPECT_EQ(source->prepared.load(), 1);
    bool passedOn = false;
    for (const Report& report : reports.all())
        if (report.text == "Fetching the pack") passedOn = report.fraction == 0.4;
    EXPECT_TRUE(passedOn);
}

TEST_F(ModelPackImport, ADamagedPackFileFailsAndStillRemovesThePack) {
    QByteArray damaged = config;
    damaged[0] = '[';
    writeFile(pack + "/config.json", damaged);
    auto source = std::make_shared<CountingPacks>(packs.path(), ModelManifests{});
    ModelDownload download(source, options());
    const auto result = prepareFromPack(download, false);
    ASSERT_FALSE(result);
    EXPECT_EQ(std::get<ModelDownloadError>(result.error()), ModelDownloadError::verificationFailed("config.json"));
    EXPECT_EQ(source->removed.load(), 1);
    EXPECT_EQ(modelsEntries(), QStringList{pinned.revision});
}

TEST_F(ModelPackImport, ASymlinkInThePackIsRefusedBeforeStaging) {
    QFile::remove(pack + "/config.json");
    writeFile(packs.filePath("elsewhere.json"), config);
    ASSERT_TRUE(QFile::link(packs.filePath("elsewhere.json"), pack + "/config.json"));
    const auto result =
        ModelDownload::importFile(configFile, pack, pinned.directory(root.path()), root.filePath("staging"), {});
    ASSERT_FALSE(result);
    EXPECT_EQ(std::get<ModelDownloadError>(result.error()), ModelDownloadError::verificationFailed("config.json"));
    EXPECT_FALSE(QFileInfo::exists(root.filePath("staging")));
}

TEST_F(ModelPackImport, AnIncompletePackHasNoLocalFolder) {
    AssetPackFolder folder(packs.path());
    EXPECT_EQ(*folder.localDirectory(pinned), std::optional<QString>(pack));
    writeFile(pack + "/config.json", config.left(config.size() - 1));
    EXPECT_EQ(*folder.localDirectory(pinned), std::nullopt);
    ModelSpec other = pinned;
    other.revision = QString(40, 'f');
    EXPECT_FALSE(folder.localDirectory(other));
    EXPECT_TRUE(folder.remove(pinned));
}

TEST_F(ModelPackImport, APackWithoutItsManifestIsAnErrorNotAMissingPack) {
    ModelSpec unlisted = spec;  // no pinned list, and no manifest in the folder given
    test::TempFolder noManifests;
    const QString folder = packs.filePath(unlisted.assetPackID() + "/" + unlisted.assetPackPath());
    writeFile(folder + "/config.json", config);
    auto source = std::make_shared<AssetPackFolder>(packs.path(), ModelManifests{noManifests.path()});
    ModelDownload download(source, options());
    const auto result =
        test::awaitFuture(download.prepare(unlisted, root.path(), {configFile}, true, true, reports.sink()));
    ASSERT_TRUE(result && !*result);
    EXPECT_EQ(std::get<ModelSpecError>(result->error()).manifest, "TestModelFiles");
}

TEST_F(ModelPackImport, ImportingCopiesInChunksWhereTheFileSystemCannotClone) {
    const QByteArray big = test::patterned(ModelDownload::hashChunk + 10, 'i');
    const ModelFile bigFile = modelFile("big.safetensors", big);
    writeFile(pack + "/big.safetensors", big);
    std::vector<std::int64_t> updates;
    const QString revision = pinned.directory(root.path());
    QDir().mkpath(revision);
    const auto result = ModelDownload::importFile(bigFile, pack, revision, root.filePath("staging"),
                                                  [&](std::int64_t copied) { updates.push_back(copied); });
    ASSERT_TRUE(result) << debugDescription(result.error()).toStdString();
    EXPECT_EQ(test::readFile(revision + "/big.safetensors"), big);
    EXPECT_EQ(ModelDownload::stamps(revision).count("big.safetensors"), 1u);
    const std::int64_t size = bigFile.size;
    if (updates.size() == 1) {
        EXPECT_EQ(updates, std::vector<std::int64_t>{size});  // cloned: nothing copied
    } else {
        EXPECT_EQ(updates, (std::vector<std::int64_t>{ModelDownload::hashChunk, size, size}));
    }
}

}  // namespace
}  // namespace quillora
