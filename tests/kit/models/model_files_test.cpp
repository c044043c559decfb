/*
 * Exercises ModelFiles, which finds, checks, downloads, updates and deletes the revisions of a
 * model on disk, using temporary folders and a local server. The fixture describes a newest
 * revision with two earlier ones and writes a manifest for each; helpers then put files on disk or
 * on the server before a test creates the object. Longer operations go on after the call returns,
 * so such a test reads the state at once, runs the event loop until busy() is false, and then
 * reads the settled state. Random revisions keep what one test serves out of another's way.
 */
#include "kit/models/model_files.h"

#include "foundation/json_writer.h"
#include "kit/models/model_test_files.h"
#include "kit/models/model_test_server.h"
#include "kit/models/trusting_download.h"
#include "support/async_test.h"
#include "support/temp_folder.h"

#include <QProcess>
#include <QSignalSpy>
#include <QUuid>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

namespace quillora {
namespace {

using namespace std::chrono_literals;
using State = ModelFiles::State;
using Update = ModelFiles::Update;
using test::modelFile;
using test::writeFile;

// An Id128 UUID has 32 hexadecimal digits, and the eight zeros bring the length to 40. A fresh
// value per call matters because the server is not part of the fixture: its paths contain the
// revision, so files served for one test do not turn up in the next.
QString revision() { return QUuid::createUuid().toString(QUuid::Id128) + "00000000"; }

// Writes the list that a revision's files are compared with, one object per file. Tests rewrite or
// delete the result to get a bad or missing list.
void writeManifest(const QString& path, const std::vector<ModelFile>& files) {
    JsonValue::Array array;
    for (const ModelFile& file : files) {
        array.push_back(JsonValue(JsonValue::Object{
            {"name", JsonValue(file.name)}, {"size", JsonValue(file.size)}, {"sha256", JsonValue(file.sha256)}}));
    }
    writeFile(path, writeJson(JsonValue(std::move(array))));
}

// Drives the task for up to 30 seconds and hands back what it produced. A task that does not end
// yields a Cancellation, so the caller still has a value to inspect while the failed expectation
// marks the test. ASSERT would not compile here, as it needs a function returning void.
ModelResult<void> awaitTask(QCoro::Task<ModelResult<void>> task) {
    std::optional<ModelResult<void>> result;
    const auto run = test::runTask(std::move(task), result, 30s);
    EXPECT_TRUE(run.finished) << "the task did not end";
    return result ? *result : ModelResult<void>(std::unexpected(Cancellation{}));
}

// Records every state the object goes through.
struct StateLog {
    // The connection captures this, and nothing here undoes it, so a log has to stay at its
    // address for as long as the object may emit.
    explicit StateLog(ModelFiles& files) {
        QObject::connect(&files, &ModelFiles::stateChanged, [this, &files] { states.push_back(files.state()); });
    }
    // Compares the kind alone, so a downloading state matches whatever its progress.
    [[nodiscard]] bool saw(State::Case kind) const {
        return std::any_of(states.begin(), states.end(), [kind](const State& s) { return s.kind == kind; });
    }
    std::vector<State> states;
};

// Installed files live under root and manifests in a folder of their own, so a test can take a
// manifest away and leave the files. Disk and server are arranged first, then make() builds the
// object under test.
class ModelFilesTest : public ::testing::Test {
public:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so a server that did not
        // start shows up here and not as a series of odd download errors.
        ASSERT_TRUE(test::modelServer().isRunning()) << test::modelServer().error().toStdString();
        early1 = ModelSpec{"test-model", revision(), "Early1", {}, std::nullopt};
        early2 = ModelSpec{"test-model", revision(), "Early2", {}, std::nullopt};
        // The order of the earlier revisions counts: when both are complete, a check prefers
        // early1 because it is listed first.
        latest = ModelSpec{"test-model", revision(), "Latest", {early1, early2}, std::nullopt};
        // Manifests are named after the third field of a spec, not its revision, so a test can
        // give a spec a new revision and keep using the same manifest.
        for (const char* name : {"Latest", "Early1", "Early2"})
            writeManifest(manifests.filePath(QString(name) + ".json"), listed);
    }

    std::shared_ptr<ModelDownload> downloader(const QString& prefix = {},
                                              std::shared_ptr<ModelAssetPacks> packs = {}) const {
        ModelDownload::Options options = test::trustingDownload(test::modelServer(), prefix);
        // Set so that a test can look for it in a failure message and prove that the configured
        // contact reaches the user.
        options.settings.supportAddress = "help@example.test";
        return std::make_shared<ModelDownload>(std::move(packs), options);
    }

    // Without packs the downloader receives a null pointer, and usesAppleHosting() is then false.
    std::unique_ptr<ModelFiles> make(const QString& prefix = {}, std::shared_ptr<ModelAssetPacks> packs = {}) {
        return std::make_unique<ModelFiles>(latest, root.path(), downloader(prefix, std::move(packs)),
                                            ModelManifests{manifests.path()});
    }

    // Writes both listed files with the right bytes, so the revision passes a quick and a thorough
    // check. Tests that need a damaged one overwrite or remove a file afterwards.
    void install(const ModelSpec& spec) const {
        writeFile(spec.directory(root.path()) + "/model.safetensors", weights);
        writeFile(spec.directory(root.path()) + "/config.json", config);
    }
    // The layout has to match what a download asks for: the models folder, then the spec's folder,
    // then its revision.
    void serve(const ModelSpec& spec) const {
        const QString folder = test::modelServer().root() + "/models/" + spec.folder + "/" + spec.revision;
        writeFile(folder + "/model.safetensors", weights);
        writeFile(folder + "/config.json", config);
    }
    // Looks at the folder and not at its contents, so a half-written revision also counts as
    // existing.
    bool exists(const ModelSpec& spec) const { return QFileInfo::exists(spec.directory(root.path())); }

    test::TempFolder root;
    test::TempFolder manifests;
    ModelSpec early1, early2, latest;
    // Members are initialised in the order of their declaration and listed is computed from
    // weights and config, so both must stay above it. Together they are 400,000 + 13 = 400,013
    // bytes, the figure that bytes() and freed() are compared with.
    const QByteArray weights = test::patterned(400'000, 'm');
    const QByteArray config = "{\"hidden\": 8}";
    const std::vector<ModelFile> listed{modelFile("model.safetensors", weights), modelFile("config.json", config)};
};

TEST_F(ModelFilesTest, ANewObjectIsMissingWithNothingPending) {
    auto files = make();
    EXPECT_EQ(files->state(), State::missing());
    EXPECT_FALSE(files->update());
    EXPECT_FALSE(files->verified());
    EXPECT_EQ(files->progress(), 0.0);
    EXPECT_TRUE(files->activity().isEmpty());
    EXPECT_FALSE(files->freed());
    EXPECT_TRUE(files->allowsMeteredDownload());
    EXPECT_FALSE(files->usesAppleHosting());
    // Nothing is on disk yet, so this size has to come from the manifest.
    EXPECT_EQ(files->bytes(), std::int64_t(weights.size() + config.size()));
    EXPECT_EQ(files->spec(), latest);
}

// A quick check settles before check() returns: the results are read without running the event
// loop in between.
TEST_F(ModelFilesTest, AQuickCheckChoosesTheRevisionAndComparesSizesOnly) {
    const struct {
        const char* name;
        std::function<void(ModelFilesTest&)> arrange;
        State state;
        int specIndex;  // 0 latest, 1 first earlier, 2 second earlier
        bool updateAvailable;
    } cases[] = {
        {"nothing on disk", [](ModelFilesTest&) {}, State::missing(), 0, false},
        {"latest complete", [](ModelFilesTest& t) { t.install(t.latest); }, State::ready(), 0, false},
        {"latest short by a byte",
         [](ModelFilesTest& t) {
             t.install(t.latest);
             // Leaves 12 bytes where the manifest lists 13, which a comparison of sizes is enough
             // to catch.
             writeFile(t.latest.directory(t.root.path()) + "/config.json", t.config.left(t.config.size() - 1));
         },
         State::missing(), 0, false},
        {"only an earlier revision", [](ModelFilesTest& t) { t.install(t.early2); }, State::ready(), 2, true},
        {"two earlier revisions",
         [](ModelFilesTest& t) {
             // early2 is written first, yet early1 is expected: the choice follows the order in
             // latest.earlier, not the order of installation.
             t.install(t.early2);
             t.install(t.early1);
         },
         State::ready(), 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The rows share one fixture, so the revisions installed for the previous row have to go
        // before the next is arranged.
        QDir(root.filePath("Models")).removeRecursively();
        c.arrange(*this);
        auto files = make();
        files->check(false);
        EXPECT_EQ(files->state(), c.state);
        const ModelSpec expected = c.specIndex == 0 ? latest : (c.specIndex == 1 ? early1 : early2);
        EXPECT_EQ(files->spec(), expected);
        EXPECT_EQ(files->directory(), expected.directory(root.path()));
        EXPECT_EQ(files->update().has_value(), c.updateAvailable);
        if (c.updateAvailable) {
            EXPECT_EQ(*files->update(), Update::available());
        }
        // Matching sizes say nothing about the contents, so a ready result from a quick check is
        // still unverified.
        EXPECT_FALSE(files->verified());
        EXPECT_FALSE(files->busy());
    }
}

TEST_F(ModelFilesTest, UsingTheNewestRevisionRemovesTheEarlierOnes) {
    install(latest);
    install(early1);
    auto files = make();
    // Both revisions are complete, so the newest is chosen and early1 is no longer needed. Its
    // removal is visible as soon as check() returns, hence no wait.
    files->check(false);
    EXPECT_TRUE(exists(latest));
    EXPECT_FALSE(exists(early1));
}

TEST_F(ModelFilesTest, AThoroughCheckPassesThroughCheckingToVerifiedReady) {
    install(latest);
    auto files = make();
    StateLog log(*files);
    int changes = 0;
    files->onChange = [&] { ++changes; };
    files->check(true);
    EXPECT_EQ(files->state(), State::checking());
    EXPECT_EQ(files->activity(), "Checking model files…");
    ASSERT_TRUE(test::waitUntil([&] { return !files->busy(); }));
    EXPECT_EQ(files->state(), State::ready());
    EXPECT_TRUE(files->verified());
    EXPECT_EQ(files->progress(), 1.0);
    // The state moves twice during the run, to checking and then to ready, but onChange is called
    // once.
    EXPECT_EQ(changes, 1);
    // One stamp for each of the two listed files. confirm() relies on stamps to decide whether a
    // new run is needed.
    EXPECT_EQ(ModelDownload::stamps(latest.directory(root.path())).size(), 2u);
}

TEST_F(ModelFilesTest, ADownloadReportsProgressAndEndsReady) {
    serve(latest);
    install(early1);
    writeFile(early1.directory(root.path()) + "/config.json", "broken");  // not complete, so latest is fetched
    auto files = make("slow/");
    StateLog log(*files);
    int downloaded = 0;
    files->onDownloaded = [&] { ++downloaded; };
    files->download(false);
    EXPECT_FALSE(files->allowsMeteredDownload());
    EXPECT_EQ(files->state(), State::downloading(0));
    ASSERT_TRUE(test::waitUntil([&] { return !files->busy(); }));
    EXPECT_EQ(files->state(), State::ready());
    EXPECT_TRUE(files->verified());
    EXPECT_EQ(downloaded, 1);
    EXPECT_FALSE(exists(early1));
    // Values of 0 and 1 would show up even if progress were set just at the start and the end, so
    // the search is for one strictly between them.
    const bool sawPartial = std::any_of(log.states.begin(), log.states.end(), [](const State& s) {
        return s.kind == State::Case::downloading && s.progress > 0 && s.progress < 1;
    });
    EXPECT_TRUE(sawPartial);
}

TEST_F(ModelFilesTest, FailuresEndFailedWithTheUsersSentence) {
    auto files = make();  // the server has nothing for this revision
    files->download(true);
    ASSERT_TRUE(test::waitUntil([&] { return !files->busy(); }));
    ASSERT_EQ(files->state().kind, State::Case::failed);
    EXPECT_TRUE(files->state().message.contains("(HTTP 404)"));
    EXPECT_TRUE(files->state().message.contains("help@example.test"));

    // Without its manifest there is nothing to compare the installed files with, so they do not
    // count as present although their bytes are right, and prepare() fails.
    QFile::remove(manifests.filePath("Latest.json"));
    install(latest);
    auto unlisted = make();
    EXPECT_FALSE(unlisted->present(latest));
    const auto result = awaitTask(unlisted->prepare(false));
    ASSERT_FALSE(result);
    EXPECT_EQ(unlisted->state(), State::failed("Quillora’s Latest.json is missing. Reinstall Quillora."));
}

TEST_F(ModelFilesTest, CancellingAThoroughCheckLeavesMissing) {
    install(latest);
    auto files = make();
    files->check(false);
    ASSERT_EQ(files->state(), State::ready());
    // The state was ready before this run, but cancelling does not bring that back: an unfinished
    // check ends as missing, even though the test removed no file.
    files->check(true);
    files->cancel();
    ASSERT_TRUE(test::waitUntil([&] { return !files->busy(); }));
    EXPECT_EQ(files->state(), State::missing());
}

TEST_F(ModelFilesTest, LateProgressChangesNothing) {
    install(latest);
    serve(latest);
    auto files = make("slow/");
    files->check(true);
    // A report belongs to the generation it was made for and takes effect only while that
    // generation's operation is under way. The two halves below break one condition each.
    const auto first = files->generation();
    ASSERT_TRUE(test::waitUntil([&] { return !files->busy(); }));
    ASSERT_EQ(files->state(), State::ready());

    // After the end: the state is ready, so the report is late.
    files->progressReport(first)(0.3, "late");
    // Gives a queued report the chance to be delivered, so the expectations show that it was
    // ignored and not just that it had yet to arrive.
    QCoreApplication::processEvents();
    EXPECT_EQ(files->progress(), 1.0);
    EXPECT_NE(files->activity(), "late");

    // From an older generation while a newer operation downloads.
    QDir(latest.directory(root.path())).removeRecursively();
    // With the folder gone there is real work to do, so a newer generation is in the downloading
    // state when the old report comes in.
    files->download(true);
    ASSERT_EQ(files->state(), State::downloading(0));
    files->progressReport(first)(0.9, "older");
    QCoreApplication::processEvents();
    EXPECT_NE(files->activity(), "older");
    EXPECT_NE(files->progress(), 0.9);
    ASSERT_TRUE(test::waitUntil([&] { return !files->busy(); }));
    EXPECT_EQ(files->state(), State::ready());
}

TEST_F(ModelFilesTest, PrepareAlwaysRunsAndWaitsForARunningOperation) {
    install(latest);
    auto files = make();
    ASSERT_TRUE(awaitTask(files->prepare(false)));
    ASSERT_TRUE(files->ready() && files->verified());

    // Started after the first run, so a checking state in this log can only come from the second
    // prepare(), which runs although the files are already verified.
    StateLog log(*files);
    ASSERT_TRUE(awaitTask(files->prepare(false)));
    EXPECT_TRUE(log.saw(State::Case::checking));

    // With a run already under way, prepare() waits for its result. Starting another would have
    // raised the generation.
    files->check(true);
    const auto generation = files->generation();
    ASSERT_TRUE(awaitTask(files->prepare(false)));
    EXPECT_EQ(files->generation(), generation);  // the waited-for run was enough
}

TEST_F(ModelFilesTest, ConfirmationComparesStampsAndReverifiesWhatChanged) {
    auto files = make();
    // Nothing is installed, so there is no verified set of files to confirm.
    const auto notReady = awaitTask(files->confirm());
    ASSERT_FALSE(notReady);
    EXPECT_EQ(std::get<ModelDownloadError>(notReady.error()), ModelDownloadError::changed());

    install(latest);
    ASSERT_TRUE(awaitTask(files->prepare(false)));
    // A file outside the manifest leaves the stamps of the listed files as they were, so confirm()
    // removes it without a new run.
    writeFile(latest.directory(root.path()) + "/extra.safetensors", "x");
    StateLog log(*files);
    ASSERT_TRUE(awaitTask(files->confirm()));
    EXPECT_TRUE(log.states.empty());  // no run: stamps matched
    EXPECT_FALSE(QFileInfo::exists(latest.directory(root.path()) + "/extra.safetensors"));

    const QByteArray path = QFile::encodeName(latest.directory(root.path()) + "/config.json");
    struct stat info {};
    ASSERT_EQ(::stat(path.constData(), &info), 0);
    // Moves the modification time by five seconds and leaves the bytes alone. The stamp then
    // differs, which starts a checking run, but the hashes still match, so the run ends verified.
    struct utimbuf times {
        info.st_atime, info.st_mtime + 5
    };
    ASSERT_EQ(::utime(path.constData(), &times), 0);
    ASSERT_TRUE(awaitTask(files->confirm()));
    EXPECT_TRUE(log.saw(State::Case::checking));
    EXPECT_TRUE(files->verified());

    // Checking again cannot bring back a missing file, so this time confirm() returns an error and
    // the state drops to missing.
    QFile::remove(QString::fromLocal8Bit(path));
    const auto gone = awaitTask(files->confirm());
    ASSERT_FALSE(gone);
    EXPECT_EQ(std::get<ModelDownloadError>(gone.error()), ModelDownloadError::changed());
    EXPECT_EQ(files->state(), State::missing());
    EXPECT_EQ(files->spec(), latest);
}

TEST_F(ModelFilesTest, AnUnsafeListedNameFailsConfirmationIntoACheckingRun) {
    install(latest);
    auto files = make();
    ASSERT_TRUE(awaitTask(files->prepare(false)));
    std::vector<ModelFile> unsafe = listed;
    // The name contains a path separator, so it is not a plain file name. The manifest changes
    // after prepare() has succeeded, which makes confirm() the first to meet the entry.
    unsafe.push_back({"a/b", 1, "ab"});
    writeManifest(manifests.filePath("Latest.json"), unsafe);
    StateLog log(*files);
    const auto result = awaitTask(files->confirm());
    ASSERT_FALSE(result);
    EXPECT_EQ(std::get<FileError>(result.error()).code, FileError::Code::readInvalidFileName);
    EXPECT_TRUE(log.saw(State::Case::checking));
    EXPECT_EQ(files->state().kind, State::Case::failed);
}

TEST_F(ModelFilesTest, AnUpdateInstallsBesideTheRevisionInUseAndSwitches) {
    install(early1);
    serve(latest);
    auto files = make();
    files->check(false);
    ASSERT_EQ(files->spec(), early1);
    ASSERT_TRUE(files->ready());
    std::vector<QString> calls;
    files->onChange = [&] { calls.push_back("change"); };
    files->onUpdated = [&] { calls.push_back("updated"); };
    files->onDownloaded = [&] { calls.push_back("downloaded"); };

    // The state and the update are tracked apart: early1 stays ready while latest is fetched
    // beside it, and the progress appears in update() alone.
    files->download(true);
    EXPECT_EQ(files->state(), State::ready());
    EXPECT_EQ(files->update(), Update::downloading(0));
    ASSERT_TRUE(test::waitUntil([&] { return !files->busy(); }));

    EXPECT_EQ(files->spec(), latest);
    EXPECT_TRUE(files->verified());
    EXPECT_FALSE(files->update());
    EXPECT_FALSE(exists(early1));
    // The space reported is that of the removed early1, whose two files have the same sizes as
    // those of latest.
    EXPECT_EQ(files->freed(), std::int64_t(weights.size() + config.size()));
    // The order is part of the contract: onChange first, then onUpdated, and onDownloaded last.
    EXPECT_EQ(calls, (std::vector<QString>{"change", "updated", "downloaded"}));
    EXPECT_EQ(files->state(), State::ready());
}

TEST_F(ModelFilesTest, ACancelledUpdateIsOfferedAgainAndAFailedOneSaysWhy) {
    install(early1);
    serve(latest);
    auto files = make("slow/");
    files->check(false);
    files->download(true);
    // Progress above 0 shows that the transfer has begun, so the cancellation interrupts real
    // work.
    ASSERT_TRUE(test::waitUntil([&] { return files->update() && files->update()->progress > 0; }));
    files->cancel();
    ASSERT_TRUE(test::waitUntil([&] { return !files->busy(); }));
    EXPECT_EQ(files->update(), Update::available());
    EXPECT_EQ(files->spec(), early1);
    EXPECT_TRUE(exists(early1));

    // Only the newest revision loses its manifest, so the update fails while early1 remains in use
    // and ready.
    QFile::remove(manifests.filePath("Latest.json"));
    files->download(true);
    ASSERT_TRUE(test::waitUntil([&] { return !files->busy(); }));
    EXPECT_EQ(files->update(), Update::failed("Quillora’s Latest.json is missing. Reinstall Quillora."));
    EXPECT_EQ(files->state(), State::ready());
}

TEST_F(ModelFilesTest, AnUpdateEndingWhileTheFilesAreNotReadyIsNotLeftDownloading) {
    install(early1);
    serve(latest);
    auto files = make("slow/");
    files->check(false);
    files->download(true);
    ASSERT_EQ(files->update(), Update::downloading(0));
    // The revision in use fails its check while the update is still fetching.
    QFile::remove(manifests.filePath("Early1.json"));
    // prepare(false) concerns the revision in use, so it checks early1 while the update goes on.
    // Without Early1.json that check fails.
    const auto failed = awaitTask(files->prepare(false));
    ASSERT_FALSE(failed);
    ASSERT_EQ(files->state().kind, State::Case::failed);
    ASSERT_TRUE(test::waitUntil([&] { return !files->busy(); }));
    // The update ends without a switch because the files in use are not ready. It goes back to
    // available, since a value left at downloading would describe work that is over.
    EXPECT_EQ(files->spec(), early1);
    EXPECT_EQ(files->update(), Update::available());
}

TEST_F(ModelFilesTest, AnInstalledPackOfTheNewestRevisionIsPickedUpWithoutNetwork) {
    test::TempFolder packs;
    ModelSpec packed = latest;
    const QString pack = packs.filePath(latest.assetPackID() + "/" + latest.assetPackPath());
    writeFile(pack + "/model.safetensors", weights);
    writeFile(pack + "/config.json", config);
    install(early1);
    auto source = std::make_shared<AssetPackFolder>(packs.path(), ModelManifests{manifests.path()});
    ModelDownload::Options offline;
    // Connections to this address are refused, so a successful installation shows that the files
    // came from the pack.
    offline.settings.serverAddress = test::HttpsServerFixture::refusedAddress();
    auto files = std::make_unique<ModelFiles>(latest, root.path(), std::make_shared<ModelDownload>(source, offline),
                                              ModelManifests{manifests.path()});
    ASSERT_TRUE(files->usesAppleHosting());
    files->check(false);
    // check() returns before the pack has been installed, so the wait covers both the switch to
    // latest and the end of the run.
    ASSERT_TRUE(test::waitUntil([&] { return files->spec() == latest && !files->busy(); }));
    EXPECT_TRUE(files->verified());
    EXPECT_FALSE(files->update());
    EXPECT_FALSE(exists(early1));
    EXPECT_EQ(test::readFile(latest.directory(root.path()) + "/model.safetensors"), weights);
}

TEST_F(ModelFilesTest, DeletingDuringADownloadWaitsForItThenRemovesEverything) {
    serve(latest);
    auto files = make("slow/");
    files->download(true);
    ASSERT_TRUE(test::waitUntil([&] { return files->progress() > 0; }));
    // The state turns to missing at once, but the folder stays until the download has let go of
    // it. busy() remains true until the removal is done as well.
    files->deleteFiles();
    EXPECT_EQ(files->state(), State::missing());
    EXPECT_TRUE(files->busy());
    EXPECT_TRUE(exists(latest));  // still in the download's hands
    ASSERT_TRUE(test::waitUntil([&] { return !files->busy(); }));
    EXPECT_FALSE(exists(latest));
    // An empty listing also rules out temporary files left beside the revision's folder.
    EXPECT_EQ(test::entries(root.filePath("Models")), QStringList{});
    EXPECT_EQ(files->state(), State::missing());
}

TEST_F(ModelFilesTest, DeletingAnEarlierRevisionInUseRemovesItAndTheNewest) {
    install(early2);
    // Stands for the remains of an unfinished download. Deleting has to clear these too, not just
    // the revision in use.
    writeFile(latest.directory(root.path()) + "/partial.bin", "x");
    auto files = make();
    files->check(false);
    ASSERT_EQ(files->spec(), early2);
    files->deleteFiles();
    // The spec returns to the newest revision right away, before the folders have been removed.
    EXPECT_EQ(files->spec(), latest);
    EXPECT_FALSE(files->update());
    ASSERT_TRUE(test::waitUntil([&] { return !files->busy(); }));
    EXPECT_FALSE(exists(early2));
    EXPECT_FALSE(exists(latest));
}

TEST_F(ModelFilesTest, AFolderThatCannotBeRemovedEndsFailed) {
    install(latest);
    const QString locked = latest.directory(root.path()) + "/config.json";
    // An immutable file cannot be unlinked, which makes the deletion fail. Setting the flag needs
    // privileges and a file system that supports it; execute() also returns a nonzero value when
    // chattr cannot be started, so that case skips too.
    if (QProcess::execute("chattr", {"+i", locked}) != 0) GTEST_SKIP() << "cannot make a file immutable here";
    auto files = make();
    files->check(false);
    files->deleteFiles();
    ASSERT_TRUE(test::waitUntil([&] { return !files->busy(); }));
    // The flag has to be cleared before the temporary folder is cleaned up, as the file could not
    // be removed otherwise.
    QProcess::execute("chattr", {"-i", locked});
    ASSERT_EQ(files->state().kind, State::Case::failed);
    EXPECT_TRUE(files->state().message.startsWith("Couldn’t delete the files: "));
    EXPECT_FALSE(files->update());
}

// Each row: files on disk, what happens, the state right after, and the state it settles in.
TEST_F(ModelFilesTest, EveryRowOfTheStateTable) {
    // first is compared in full, including progress and message, while settled is compared by
    // kind, so a failing row need not spell out its message.
    struct Row {
        const char* name;
        std::function<void(ModelFilesTest&)> arrange;
        bool packs;
        std::function<void(ModelFiles&)> act;
        State first;
        State::Case settled;
        bool specIsLatest;
    };
    // Leaves the folder with one of its two files, which is a different case from having no folder
    // at all.
    const auto breakLatest = [](ModelFilesTest& t) {
        t.install(t.latest);
        QFile::remove(t.latest.directory(t.root.path()) + "/config.json");
    };
    // QCoro tasks start when called and carry on after the task object is dropped, so a row may
    // discard what prepare() returns.
    const Row rows[] = {
        {"quick check, sizes match", [](ModelFilesTest& t) { t.install(t.latest); }, false,
         [](ModelFiles& f) { f.check(false); }, State::ready(), State::Case::ready, true},
        {"quick check, folder absent", [](ModelFilesTest&) {}, false, [](ModelFiles& f) { f.check(false); },
         State::missing(), State::Case::missing, true},
        {"thorough check, folder absent", [](ModelFilesTest&) {}, false, [](ModelFiles& f) { f.check(true); },
         State::missing(), State::Case::missing, true},
        {"quick check, a file missing", breakLatest, false, [](ModelFiles& f) { f.check(false); }, State::missing(),
         State::Case::missing, true},
        {"thorough check, folder present", [](ModelFilesTest& t) { t.install(t.latest); }, false,
         [](ModelFiles& f) { f.check(true); }, State::checking(), State::Case::ready, true},
        {"check with packs, files not all present", breakLatest, true, [](ModelFiles& f) { f.check(false); },
         State::checking(), State::Case::missing, true},
        {"checking run finds a file gone", breakLatest, false, [](ModelFiles& f) { (void)f.prepare(false); },
         State::checking(), State::Case::missing, true},
        {"download request while an earlier revision is complete", [](ModelFilesTest& t) { t.install(t.early1); },
         false,
         [](ModelFiles& f) {
             // The quick check selects early1 first. prepare(true) then verifies that revision
             // instead of fetching latest, so the row settles ready with a spec that is not the
             // newest.
             f.check(false);
             (void)f.prepare(true);
         },
         State::checking(), State::Case::ready, false},
        {"download of the newest revision", [](ModelFilesTest& t) { t.serve(t.latest); }, false,
         [](ModelFiles& f) { f.download(true); }, State::downloading(0), State::Case::ready, true},
        {"download that fails", [](ModelFilesTest&) {}, false, [](ModelFiles& f) { f.download(true); },
         State::downloading(0), State::Case::failed, true},
        {"cancelled run", [](ModelFilesTest& t) { t.install(t.latest); }, false,
         [](ModelFiles& f) {
             // Cancelling right after the start leaves the state at checking for the moment; it
             // becomes missing when the run ends.
             f.check(true);
             f.cancel();
         },
         State::checking(), State::Case::missing, true},
        {"deletion", [](ModelFilesTest& t) { t.install(t.early1); }, false,
         [](ModelFiles& f) {
             // The check puts early1 in use, so the row also shows that deletion returns the spec
             // to latest.
             f.check(false);
             f.deleteFiles();
         },
         State::missing(), State::Case::missing, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QDir(root.filePath("Models")).removeRecursively();
        latest.revision = revision();  // a revision the server does not know yet
        early1.revision = revision();
        // Rebuilt after early1 got its new revision, so that the list names the folder install()
        // will write to. early2 keeps its revision, as no row installs it.
        latest.earlier = {early1, early2};
        row.arrange(*this);
        // Declared before files so that it is destroyed after it. The folder stays empty: a check
        // may look for a pack but finds none.
        test::TempFolder packs;
        auto files = row.packs
                         ? make({}, std::make_shared<AssetPackFolder>(packs.path(), ModelManifests{manifests.path()}))
                         : make();
        row.act(*files);
        // Read before the event loop runs, so this is the state set by the call itself.
        EXPECT_EQ(files->state(), row.first);
        ASSERT_TRUE(test::waitUntil([&] { return !files->busy(); }));
        EXPECT_EQ(files->state().kind, row.settled);
        EXPECT_EQ(files->spec() == latest, row.specIsLatest);
    }
}

TEST_F(ModelFilesTest, ADownloadRequestWithAnUpdatePendingKeepsTheFilesReady) {
    install(early1);
    auto files = make();  // the server does not have the newest revision: the update fails
    files->check(false);
    StateLog log(*files);
    files->download(true);
    ASSERT_TRUE(test::waitUntil([&] { return !files->busy(); }));
    // The update started and failed without one state change, so whoever uses early1 was not
    // disturbed.
    EXPECT_TRUE(log.states.empty());
    EXPECT_EQ(files->state(), State::ready());
    ASSERT_TRUE(files->update());
    EXPECT_EQ(files->update()->kind, Update::Case::failed);
}

TEST(ModelFilesMemory, SixteenGibibytesIsNotTight) {
    // 16 × 1024³ is 17,179,869,184, and the limit itself is not tight; one byte less is.
    EXPECT_FALSE(ModelFiles::memoryIsTight(17'179'869'184ull));
    EXPECT_TRUE(ModelFiles::memoryIsTight(17'179'869'183ull));
}

}  // namespace
}  // namespace quillora
