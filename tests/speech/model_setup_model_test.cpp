#include "speech/model_setup_model.h"

#include "kit/models/trusting_download.h"
#include "speech/qwen_engine.h"
#include "speech/scripted_engine.h"
#include "speech/small_model.h"
#include "speech_test_audio.h"
#include "support/async_test.h"
#include "support/https_server_fixture.h"
#include "support/temp_folder.h"
#include "tiny_asr_model.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace quillora {
namespace {

using namespace std::chrono_literals;

template <typename T>
std::expected<T, SpeechFailure> await(QCoro::Task<std::expected<T, SpeechFailure>> task) {
    std::optional<std::expected<T, SpeechFailure>> result;
    const auto run = test::runTask(std::move(task), result, 20s);
    EXPECT_TRUE(run.finished);
    return result.value_or(std::unexpected(SpeechFault{"did not end"}));
}

// What one preparation reported.
struct Outcome {
    int readies = 0;
    std::vector<SpeechFailure> failures;
    [[nodiscard]] int endings() const { return readies + int(failures.size()); }
};

class ModelSetupModelTest : public ::testing::Test {
public:
    void SetUp() override { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }

    std::unique_ptr<ModelSetupModel> make(ModelDownload::Options options = {}) {
        options.settings.supportAddress = "help@example.test";
        auto setup = std::make_unique<ModelSetupModel>(speech.files(root.path(), options), engine, "help@example.test");
        QObject::connect(setup.get(), &ModelSetupModel::stageChanged,
                         [this, s = setup.get()] { stages << s->stage(); });
        return setup;
    }
    void prepare(ModelSetupModel& setup, bool download, Outcome& outcome) {
        setup.prepare(
            download, [&outcome] { ++outcome.readies; },
            [&outcome](const SpeechFailure& failure) { outcome.failures.push_back(failure); });
    }
    void prepareToEnd(ModelSetupModel& setup, bool download, Outcome& outcome) {
        prepare(setup, download, outcome);
        ASSERT_TRUE(test::waitUntil([&] { return !setup.busy(); }, 20s));
    }

    test::TempFolder root;
    test::SmallModel speech{ModelSpec::speech()};
    std::shared_ptr<test::ScriptedEngine> engine = std::make_shared<test::ScriptedEngine>();
    QStringList stages;
};

TEST_F(ModelSetupModelTest, StartsNeedingSetup) {
    auto setup = make();
    EXPECT_EQ(setup->stage(), "Model needs setup");
    EXPECT_EQ(setup->status(), "Model needs setup");
    EXPECT_FALSE(setup->ready());
    EXPECT_FALSE(setup->busy());
    EXPECT_TRUE(setup->failure().isEmpty());
    EXPECT_EQ(setup->armenianFiles(), nullptr);
}

TEST_F(ModelSetupModelTest, APreparationChecksLoadsAndWarmsUpToReady) {
    speech.install(root.path());
    auto setup = make();
    Outcome outcome;
    prepareToEnd(*setup, false, outcome);
    EXPECT_EQ(stages, (QStringList{"Checking model files…", "Loading model…", "Warming up…", "Ready offline"}));
    EXPECT_EQ(outcome.readies, 1);
    EXPECT_TRUE(outcome.failures.empty());
    EXPECT_TRUE(setup->ready());
    EXPECT_TRUE(setup->failure().isEmpty());
    EXPECT_EQ(setup->status(), "Ready offline");
    EXPECT_TRUE(setup->files()->verified());
    EXPECT_EQ(engine->calls, (QStringList{"load " + setup->files()->directory(), "warmup"}));
}

TEST_F(ModelSetupModelTest, ASecondPreparationWhileBusyIsIgnored) {
    speech.install(root.path());
    auto setup = make();
    Outcome first, second;
    prepare(*setup, false, first);
    prepare(*setup, false, second);
    ASSERT_TRUE(test::waitUntil([&] { return !setup->busy(); }, 20s));
    QCoreApplication::processEvents();
    EXPECT_EQ(first.endings(), 1);
    EXPECT_EQ(second.endings(), 0);
    EXPECT_EQ(engine->calls.count("warmup"), 1);
}

TEST_F(ModelSetupModelTest, AFailedStepEndsTheSetupWithItsSentence) {
    const struct {
        const char* name;
        bool installed;
        std::optional<SpeechError> loadFailure;
        std::optional<SpeechError> warmupFailure;
        QStringList calls;  // besides the load's folder
    } cases[] = {
        {"files missing, no download", false, std::nullopt, std::nullopt, {}},
        {"load fails", true, SpeechFileError{"The weights couldn’t be read."}, std::nullopt, {"load"}},
        {"warm-up fails", true, std::nullopt, EngineError::busy, {"load", "warmup"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(root.filePath("Models")).removeRecursively();
        if (c.installed) speech.install(root.path());
        engine = std::make_shared<test::ScriptedEngine>();
        engine->loadFailure = c.loadFailure;
        engine->warmupFailure = c.warmupFailure;
        auto setup = make();
        Outcome outcome;
        prepareToEnd(*setup, false, outcome);
        ASSERT_EQ(outcome.failures.size(), 1u);
        EXPECT_EQ(outcome.readies, 0);
        const QString description = errorDescription(outcome.failures[0], "help@example.test");
        EXPECT_FALSE(description.isEmpty());
        EXPECT_EQ(setup->stage(), "Setup failed: " + description);
        EXPECT_EQ(setup->failure(), description);
        EXPECT_FALSE(setup->ready());
        EXPECT_FALSE(setup->busy());
        QStringList calls = engine->calls;
        for (QString& call : calls) call = call.section(' ', 0, 0);
        EXPECT_EQ(calls, c.calls);
        if (c.warmupFailure) {
            EXPECT_EQ(outcome.failures[0], SpeechFailure(EngineError::busy));
        }
    }
}

TEST_F(ModelSetupModelTest, ALaterFailureKeepsReadyAndTheNextStartClearsTheFailure) {
    speech.install(root.path());
    auto setup = make();
    Outcome outcome;
    prepareToEnd(*setup, false, outcome);
    engine->loaded = false;
    engine->loadFailure = SpeechFileError{"The weights couldn’t be read."};
    prepareToEnd(*setup, false, outcome);
    EXPECT_TRUE(setup->ready());
    EXPECT_EQ(setup->failure(), "The weights couldn’t be read.");
    engine->loadFailure.reset();
    prepare(*setup, false, outcome);
    EXPECT_TRUE(setup->failure().isEmpty());
    ASSERT_TRUE(test::waitUntil([&] { return !setup->busy(); }, 20s));
    EXPECT_EQ(outcome.readies, 2);
}

TEST_F(ModelSetupModelTest, WhileTheFilesDownloadTheStatusIsTheirActivityAndCancellingStopsThem) {
    test::HttpsServerFixture server(QStringLiteral(QUILLORA_SOURCE_DIR "/tests/kit/data/https_file_server.py"));
    ASSERT_TRUE(server.isRunning()) << server.error().toStdString();
    test::SmallModel large{ModelSpec::speech(), 400'000};
    speech = large;
    speech.serve(server.root());
    auto setup = make(test::trustingDownload(server, "slow/"));
    QStringList statuses;
    QObject::connect(setup.get(), &ModelSetupModel::statusChanged, [&] { statuses << setup->status(); });
    Outcome outcome;
    prepare(*setup, true, outcome);
    ASSERT_TRUE(test::waitUntil([&] { return setup->status().startsWith("Downloading "); }, 20s));
    EXPECT_EQ(setup->status(), setup->files()->activity());
    EXPECT_EQ(setup->stage(), "Checking model files…");
    EXPECT_EQ(statuses.front(), "Checking model files…");

    // Cancelled, as when quitting: the download stops and the setup ends through its failure.
    setup->cancel();
    ASSERT_TRUE(test::waitUntil([&] { return !setup->busy(); }, 20s));
    ASSERT_EQ(outcome.failures.size(), 1u);
    EXPECT_TRUE(isCancellation(outcome.failures[0]));
    EXPECT_EQ(setup->files()->state(), ModelFiles::State::missing());
    EXPECT_TRUE(engine->calls.isEmpty());

    prepare(*setup, true, outcome);
    ASSERT_TRUE(test::waitUntil([&] { return !setup->busy(); }, 30s));
    EXPECT_EQ(outcome.readies, 1);
    EXPECT_EQ(setup->status(), "Ready offline");
}

TEST_F(ModelSetupModelTest, EnsuringTheModelIsLoaded) {
    speech.install(root.path());
    auto setup = make();
    Outcome outcome;
    prepareToEnd(*setup, false, outcome);

    // Loaded: nothing to do, the stage is left alone.
    engine->calls.clear();
    setup->setStage("kept");
    EXPECT_TRUE(await(setup->ensureLoaded()));
    EXPECT_EQ(setup->stage(), "kept");
    EXPECT_TRUE(engine->calls.isEmpty());

    // Unloaded to free memory: the files are confirmed, the model reloads, the notice goes.
    ASSERT_TRUE(engine->unload());
    setup->setStage(ModelSetupModel::unloadedStage);
    EXPECT_TRUE(await(setup->ensureLoaded()));
    EXPECT_EQ(setup->stage(), "Ready offline");
    EXPECT_EQ(engine->calls, (QStringList{"unload", "check", "reload " + setup->files()->directory()}));

    // Files changed since: the confirmation fails, the model stays unloaded and the stage too.
    ASSERT_TRUE(engine->unload());
    setup->setStage(ModelSetupModel::unloadedStage);
    QFile::remove(setup->files()->directory() + "/config.json");
    const auto failed = await(setup->ensureLoaded());
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), SpeechFailure(ModelError(ModelDownloadError::changed())));
    EXPECT_FALSE(engine->loaded);
    EXPECT_EQ(setup->stage(), ModelSetupModel::unloadedStage);
    EXPECT_TRUE(setup->ready());
}

TEST_F(ModelSetupModelTest, ArmenianAloneWithoutItsFilesLoadsTheModelAndThenFails) {
    speech.install(root.path());
    auto setup = make();
    Outcome outcome;
    prepareToEnd(*setup, false, outcome);
    ASSERT_TRUE(engine->unload());
    const auto result = await(setup->ensureLoaded({Language::armenian}));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(),
              SpeechFailure(SpeechFault{"Armenian needs its own speech model. Download it in Settings."}));
    EXPECT_TRUE(engine->loaded);
    EXPECT_FALSE(engine->adapter);
}

TEST_F(ModelSetupModelTest, ArmenianWithItsFilesGetsTheAdapterAttached) {
    speech.install(root.path());
    test::SmallModel armenian{ModelSpec::armenianAdapter()};
    armenian.install(root.path());
    auto adapterFiles = armenian.files(root.path());
    adapterFiles->check(false);
    auto setup = make();
    QSignalSpy changed(setup.get(), &ModelSetupModel::armenianFilesChanged);
    setup->setArmenianFiles(adapterFiles.get());
    setup->setArmenianFiles(adapterFiles.get());
    EXPECT_EQ(changed.count(), 1);
    Outcome outcome;
    prepareToEnd(*setup, false, outcome);
    EXPECT_TRUE(await(setup->ensureLoaded({Language::armenian})));
    ASSERT_TRUE(engine->adapter);
    EXPECT_EQ(engine->adapter->directory, adapterFiles->directory());
}

TEST_F(ModelSetupModelTest, RecognitionPassesThroughWithTheEngineErrorKept) {
    auto setup = make();
    QStringList updates;
    const auto recognized =
        await(setup->transcribe("a.wav", "ctx", {Language::english}, [&](const QString& text) { updates << text; }));
    ASSERT_TRUE(recognized);
    EXPECT_EQ(recognized->text, "hello");
    EXPECT_EQ(updates, QStringList{"hello"});

    engine->recognitionFailure = EngineError::busy;
    const auto previewed = await(setup->preview(std::vector<float>(160, 0.0f), {}, {Language::english}, {}));
    ASSERT_FALSE(previewed);
    EXPECT_EQ(previewed.error(), SpeechFailure(EngineError::busy));
    const auto parts =
        await(setup->transcribeParts("b.wav", PartsRequest{}, [](SpeechPart) -> QCoro::Task<void> { co_return; }));
    EXPECT_FALSE(parts);
    EXPECT_EQ(engine->calls, (QStringList{"transcribe with updates a.wav", "preview 160", "parts b.wav"}));

    auto pin = setup->pin();
    EXPECT_TRUE(engine->inUse());
    pin->release();
    EXPECT_FALSE(engine->inUse());
}

TEST(ModelSetupModelOnATinyModel, PreparesTheRealEngineAndReloadsItAfterAnUnload) {
    const auto tiny = ml::test::sharedTinyAsrModel("speech-setup");
    if (tiny.empty()) GTEST_SKIP() << "the tokenizer test data is not installed";
    test::TempFolder root;
    GPULease lease;
    auto engine = std::make_shared<QwenEngine>(lease);
    ModelSetupModel setup(test::installedSpeechFiles(tiny, root.path()), engine);
    Outcome outcome;
    setup.prepare(
        false, [&] { ++outcome.readies; }, [&](const SpeechFailure& failure) { outcome.failures.push_back(failure); });
    ASSERT_TRUE(test::waitUntil([&] { return !setup.busy(); }, 60s));
    ASSERT_EQ(outcome.readies, 1) << setup.failure().toStdString();
    EXPECT_EQ(setup.stage(), "Ready offline");

    ASSERT_TRUE(engine->unload());
    setup.setStage(ModelSetupModel::unloadedStage);
    EXPECT_TRUE(await(setup.ensureLoaded({Language::english})));
    EXPECT_TRUE(engine->isLoaded());
    EXPECT_EQ(setup.stage(), "Ready offline");

    const QString silent = root.filePath("silent.wav");
    test::writeWav(silent, test::silence(1));
    const auto quiet = await(setup.transcribe(silent, {}, {Language::english}, {}));
    ASSERT_TRUE(quiet) << errorDescription(quiet.error(), {}).toStdString();
    EXPECT_TRUE(quiet->text.isEmpty());
}

}  // namespace
}  // namespace quillora
