#include "app/models/models.h"

#include "app/models/everywhere_settings.h"
#include "app/models/language_settings.h"
#include "app/models/privacy_model.h"
#include "context/contexts_model.h"
#include "foundation/defaults.h"
#include "foundation/diagnostics.h"
#include "kit/recognition/spoken_number.h"
#include "speech/scripted_engine.h"
#include "speech/small_model.h"
#include "support/log_capture.h"
#include "support/temp_folder.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace quillora {
namespace {

using namespace std::chrono_literals;

// The language-model service without a model: it records what it is told.
class RecordingService final : public LanguageModelService {
public:
    RecordingService() : LanguageModelService(lease()) {}

    struct Configured {
        std::optional<QString> directory;
        std::optional<std::chrono::seconds> idleUnload;
    };

    std::vector<Configured> configured;
    QStringList prepared;
    std::optional<CompletionFailure> prepareFailure;
    bool loaded = false;
    int unloads = 0;

    [[nodiscard]] bool isLoaded() const override { return loaded; }
    [[nodiscard]] bool inUse() const override { return false; }
    bool unload() override {
        if (!loaded) return false;
        loaded = false;
        ++unloads;
        return true;
    }
    void clearCaches() override {}
    QCoro::Task<void> configure(std::optional<QString> directory, std::optional<std::chrono::seconds> idleUnload,
                                Check) override {
        configured.push_back({std::move(directory), idleUnload});
        co_return;
    }
    QCoro::Task<Completion<void>> prepare(QString instructions, QList<Exchange> examples, std::stop_token) override {
        prepared << instructions + " / " + QString::number(examples.size());
        if (prepareFailure) co_return std::unexpected(*prepareFailure);
        loaded = true;
        co_return {};
    }
    [[nodiscard]] std::shared_ptr<ModelPin> pin() override { return m_pins->pin(); }

private:
    static GPULease& lease() {
        static GPULease unused;
        return unused;
    }
    std::shared_ptr<ModelPins> m_pins = ModelPins::create();
};

class ModelsTest : public ::testing::Test {
public:
    std::unique_ptr<Models> make() {
        Models::Parts parts;
        parts.root = root.path();
        parts.speech = std::make_unique<ModelSetupModel>(speechModel.files(root.path()), engine);
        parts.language = languageModel.files(root.path());
        parts.armenian = armenianModel.files(root.path());
        parts.languageService = service;
        parts.cleanupSystemPrompt = [](const Defaults&) { return QStringLiteral("Clean up."); };
        parts.cleanupExamples = {Exchange{"um hi", "Hi"}, Exchange{"uh yes", "Yes"}};
        parts.capCache = [this] { ++capped; };
        parts.clearCache = [] {};
        parts.pressureSource = root.filePath("no-pressure");
        return std::make_unique<Models>(*defaults, privacy, everywhere, contexts, languages, std::move(parts));
    }
    void allow(GrantSet grants) { privacy.setGrants(Grants(grants)); }
    // Waits until the service has been configured `count` times and the applier has gone quiet.
    bool configuredAtLeast(std::size_t count) {
        const bool reached = test::waitUntil([&] { return service->configured.size() >= count; }, 10s);
        test::waitUntil([] { return false; }, 100ms);
        return reached;
    }

    test::TempFolder root;
    test::SmallModel speechModel{ModelSpec::speech()};
    test::SmallModel languageModel{ModelSpec::language()};
    test::SmallModel armenianModel{ModelSpec::armenianAdapter()};
    std::unique_ptr<Defaults> defaults = Defaults::inMemory();
    PrivacyModel privacy;
    EverywhereSettings everywhere{*defaults, privacy};
    ContextsModel contexts{*defaults};
    LanguageSettings languages;
    std::shared_ptr<test::ScriptedEngine> engine = std::make_shared<test::ScriptedEngine>();
    std::shared_ptr<RecordingService> service = std::make_shared<RecordingService>();
    int capped = 0;
};

TEST_F(ModelsTest, StartTidiesCapsTheCacheAndHandsTheNumbersSettingToTheEngine) {
    // A revision the catalogue no longer lists.
    const QString retired = root.filePath("Models/" + QString(40, u'0'));
    QDir().mkpath(retired);
    defaults->set(SpokenNumber::settingKey, false);
    auto models = make();
    models->start();
    EXPECT_FALSE(QFileInfo::exists(retired));
    EXPECT_EQ(capped, 1);
    ASSERT_TRUE(test::waitUntil([&] { return engine->numbersAsDigits.has_value(); }, 10s));
    EXPECT_FALSE(*engine->numbersAsDigits);
    models->numbersSetting().send(true);
    ASSERT_TRUE(test::waitUntil([&] { return engine->numbersAsDigits == true; }, 10s));
}

TEST_F(ModelsTest, WithoutTheLanguageModelGrantNoFolderIsConfigured) {
    const struct {
        const char* name;
        GrantSet grants;
        std::optional<std::chrono::seconds> idleUnload;
    } cases[] = {
        {"nothing allowed", {}, 600s},
        {"kept loaded but not allowed", {Grant::keepLanguageModelLoaded}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        service->configured.clear();
        QDir(root.filePath("Models")).removeRecursively();
        languageModel.install(root.path());
        everywhere.setCleanup(CleanupStrategy::localModel);
        allow(c.grants);
        auto models = make();
        models->start();
        // A quick check: ready, not verified.
        EXPECT_TRUE(models->language().ready());
        EXPECT_FALSE(models->language().verified());
        ASSERT_TRUE(configuredAtLeast(1));
        for (const auto& configured : service->configured) {
            EXPECT_FALSE(configured.directory);
            EXPECT_EQ(configured.idleUnload, c.idleUnload);
        }
        EXPECT_TRUE(service->prepared.isEmpty());
    }
}

TEST_F(ModelsTest, AModelKeptLoadedIsConfiguredWithItsFolderAndPreparedAtOnce) {
    languageModel.install(root.path());
    everywhere.setCleanup(CleanupStrategy::localModel);
    allow({Grant::languageModel, Grant::keepLanguageModelLoaded});
    auto models = make();
    models->start();
    ASSERT_TRUE(test::waitUntil([&] { return !service->prepared.isEmpty(); }, 10s));
    EXPECT_TRUE(models->language().verified());
    ASSERT_FALSE(service->configured.empty());
    EXPECT_EQ(service->configured.back().directory, models->language().directory());
    EXPECT_FALSE(service->configured.back().idleUnload);
    EXPECT_EQ(service->prepared, QStringList{"Clean up. / 2"});
}

TEST_F(ModelsTest, AFailedPreparationIsOnlyLogged) {
    languageModel.install(root.path());
    everywhere.setCleanup(CleanupStrategy::localModel);
    allow({Grant::languageModel, Grant::keepLanguageModelLoaded});
    service->prepareFailure = CompletionFault{"The weights are damaged."};
    test::LogCapture log(Diagnostics::models().categoryName());
    auto models = make();
    models->start();
    ASSERT_TRUE(test::waitUntil([&] { return !service->prepared.isEmpty(); }, 10s));
    test::waitUntil([] { return false; }, 50ms);
    QStringList lines;
    for (const auto& message : log.messages()) lines << message.text;
    EXPECT_TRUE(lines.contains("The language model didn’t load to stay loaded: The weights are damaged."))
        << lines.join('\n').toStdString();
}

TEST_F(ModelsTest, FilesNotYetVerifiedAreCheckedBeforeTheirFolderIsConfigured) {
    languageModel.install(root.path());
    auto models = make();
    models->start();
    ASSERT_TRUE(configuredAtLeast(1));
    EXPECT_FALSE(service->configured.back().directory);
    EXPECT_FALSE(models->language().verified());

    allow({Grant::languageModel});
    everywhere.setCleanup(CleanupStrategy::localModel);
    models->configureLanguageModel();
    EXPECT_EQ(models->language().state(), ModelFiles::State::checking());
    ASSERT_TRUE(test::waitUntil([&] { return service->configured.back().directory.has_value(); }, 10s));
    EXPECT_EQ(service->configured.back().directory, models->language().directory());
    EXPECT_EQ(service->configured.back().idleUnload, 600s);
    EXPECT_TRUE(service->prepared.isEmpty());
}

TEST_F(ModelsTest, AllowedFilesAreVerifiedAtStartThoughNothingUsesThemYet) {
    languageModel.install(root.path());
    allow({Grant::languageModel});
    auto models = make();
    models->start();
    // Allowed but used by no cleanup: verified all the same, so the status doesn't stay at
    // "checking before first use", and still no folder is configured.
    ASSERT_TRUE(test::waitUntil([&] { return models->language().verified(); }, 10s));
    EXPECT_TRUE(models->language().ready());
    ASSERT_TRUE(configuredAtLeast(1));
    EXPECT_FALSE(service->configured.back().directory);
    EXPECT_TRUE(service->prepared.isEmpty());
}

TEST_F(ModelsTest, MissingFilesOfAnUnusedModelSendNoConfigurationAtStart) {
    auto models = make();
    models->start();
    test::waitUntil([] { return false; }, 200ms);
    EXPECT_TRUE(service->configured.empty());
    allow({Grant::languageModel});
    models->configureLanguageModel();
    ASSERT_TRUE(configuredAtLeast(1));
}

TEST_F(ModelsTest, TheAdapterFollowsTheChosenLanguages) {
    armenianModel.install(root.path());

    // Armenian not chosen: the quick check's unverified files are not handed over, and the
    // engine's adapter goes.
    auto models = make();
    models->start();
    EXPECT_TRUE(models->armenian().ready());
    EXPECT_EQ(models->speech().armenianFiles(), nullptr);
    ASSERT_TRUE(test::waitUntil([&] { return engine->calls.count("remove adapter") == 1; }, 10s));

    // Armenian chosen: the files are checked thoroughly first, then handed over; nothing is removed.
    languages.setLanguages({Language::armenian});
    models->configureArmenian();
    EXPECT_EQ(models->armenian().state(), ModelFiles::State::checking());
    ASSERT_TRUE(test::waitUntil([&] { return models->speech().armenianFiles() != nullptr; }, 10s));
    EXPECT_EQ(models->speech().armenianFiles(), &models->armenian());
    EXPECT_TRUE(models->armenian().verified());
    test::waitUntil([] { return false; }, 50ms);
    EXPECT_EQ(engine->calls.count("remove adapter"), 1);
}

TEST_F(ModelsTest, UnloadingUnderPressureTellsTheSpeechSetup) {
    auto models = make();
    models->start();
    engine->loaded = true;
    ASSERT_TRUE(test::awaitDone(models->memory().respond(MemoryPressure::critical), 10s));
    EXPECT_FALSE(engine->loaded);
    EXPECT_EQ(models->speech().stage(), "Unloaded to free memory · loads again when you dictate");

    // An unload of the language model changes no text.
    models->speech().setStage("Ready offline");
    service->loaded = true;
    ASSERT_TRUE(test::awaitDone(models->memory().respond(MemoryPressure::critical), 10s));
    EXPECT_EQ(service->unloads, 1);
    EXPECT_EQ(models->speech().stage(), "Ready offline");
}

TEST_F(ModelsTest, AnInstalledSpeechUpdateMovesTheEngine) {
    auto models = make();
    models->start();
    EXPECT_FALSE(models->language().onUpdated);
    EXPECT_FALSE(models->armenian().onUpdated);
    models->speech().files()->onUpdated();
    ASSERT_TRUE(
        test::waitUntil([&] { return engine->calls.contains("move " + models->speech().files()->directory()); }, 10s));
}

TEST_F(ModelsTest, OfferedUpdatesListOnlyTheModelsInUse) {
    // Each model in use is an earlier revision whose newest one is not installed.
    for (test::SmallModel* model : {&speechModel, &languageModel, &armenianModel}) {
        test::SmallModel earlier(model->spec);
        earlier.spec.revision += "-earlier";
        earlier.spec.earlier.clear();
        model->spec.earlier = {earlier.spec};
        earlier.install(root.path());
    }
    auto models = make();
    for (ModelFiles* files : {models->speech().files(), &models->language(), &models->armenian()}) {
        files->check(false);
        ASSERT_TRUE(files->update());
    }
    const auto names = [&] {
        QStringList list;
        for (const auto& [name, files] : models->offeredUpdates()) list << name;
        return list;
    };
    EXPECT_EQ(names(), QStringList{"Speech Model"});
    allow({Grant::languageModel, Grant::modelResolver});
    languages.setLanguages({Language::english, Language::armenian});
    EXPECT_EQ(names(), (QStringList{"Speech Model", "Cleanup Model", "Armenian Model"}));
}

}  // namespace
}  // namespace quillora
