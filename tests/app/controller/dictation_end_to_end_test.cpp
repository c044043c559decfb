#include "app/capture/capture_model.h"
#include "app/controller/app_controller_shell.h"
#include "app/flow/dictation_services.h"
#include "app/models/everywhere_settings.h"
#include "app/models/privacy_model.h"
#include "app/shell/app_delegate.h"
#include "context/contexts_model.h"
#include "controller_fixture.h"
#include "desktop/accessibility/accessibility_bus.h"
#include "desktop/insertion/text_insertion.h"
#include "desktop/shortcut/x11_test_client.h"
#include "kit/dictation/dictation_status.h"
#include "kit/history/history_store.h"
#include "kit/models/trusting_download.h"
#include "languagemodel/language_model_service.h"
#include "speech/qwen_engine.h"
#include "support/accessibility_fixture.h"
#include "support/async_test.h"
#include "support/event_records.h"
#include "support/https_server_fixture.h"
#include "support/pulse_suite.h"
#include "support/wav_probe.h"
#include "tiny_asr_model.h"
#include "tiny_model.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQmlEngine>

#include <atomic>
#include <iostream>
#include <map>
#include <thread>

namespace quillora {
namespace {

using Formats = std::vector<std::pair<QString, QByteArray>>;

const Formats userClipboard{{QStringLiteral("text/plain"), QByteArray("the user's own words")},
                            {QStringLiteral("application/x-quillora-test"), QByteArray("custom\0bytes", 12)}};

// Every format the user had is offered again with the same bytes (the owner's toolkit may add
// conversions of its own).
::testing::AssertionResult comesBack(const Formats& before, const Formats& after) {
    const std::map<QString, QByteArray> now(after.begin(), after.end());
    for (const auto& [format, bytes] : before) {
        const auto it = now.find(format);
        if (it == now.end()) return ::testing::AssertionFailure() << format.toStdString() << " is gone";
        if (it->second != bytes) return ::testing::AssertionFailure() << format.toStdString() << " changed";
    }
    return ::testing::AssertionSuccess();
}

// One dictation on real parts: the shortcut held with XTest through the controller's own listener,
// speech played into a private sound server's microphone, the real paste into the accessibility test
// application's field, a real history, and the real speech engine over the tiny random-weight model,
// whose words mean nothing but go the whole road.
class DictationEndToEnd : public test::WithSuitePulse<test::ControllerFixture> {
protected:
    static void SetUpTestSuite() {
        WithSuitePulse::SetUpTestSuite();
        s_desktop = std::make_unique<test::AccessibilityFixture>();
        if (!s_desktop->isRunning()) return;
        s_bus = std::make_shared<AccessibilityBus>(s_desktop->sessionBusAddress());
        AccessibilityBus::setShared(s_bus);
        s_app = std::make_unique<test::AccessibilityTestApp>(*s_desktop);
    }
    static void TearDownTestSuite() {
        s_app.reset();
        AccessibilityBus::setShared(nullptr);
        s_bus.reset();
        s_desktop.reset();
        WithSuitePulse::TearDownTestSuite();
    }
    void SetUp() override {
        ASSERT_TRUE(s_desktop && s_desktop->isRunning()) << "the accessibility stack did not start";
        ASSERT_TRUE(s_app && s_app->isRunning()) << "the test application did not start";
        ASSERT_NO_FATAL_FAILURE(WithSuitePulse::SetUp());
        // The test application's desktop entry names it; the fixture's data home gave way to ours.
        m_dataDirs = qgetenv("XDG_DATA_DIRS");
        qputenv("XDG_DATA_DIRS",
                (s_desktop->dataHome() + QStringLiteral(":/usr/local/share:/usr/share")).toLocal8Bit());
        desktop.accessibility = true;
        m_tiny = ml::test::sharedTinyAsrModel("dictation-end-to-end");
        if (m_tiny.empty()) GTEST_SKIP() << "the tokenizer test data is not installed";
    }
    void TearDown() override {
        m_delegate.reset();
        ControllerFixture::TearDown();
        qputenv("XDG_DATA_DIRS", m_dataDirs);
    }

    // Without the shell, or inside it as the application runs: the delegate's tray, windows and
    // recording indicator, whose orb draws on the render thread while the dictation runs.
    enum class Shell { none, shown };

    // The controller with the desktop's own paste, window readers, names and clocks; `language`
    // gives it the language model's files and the real service over them.
    AppController& build(std::unique_ptr<ModelFiles> language = nullptr, Shell shell = Shell::none) {
        AppController::Parts real = parts();
        if (language) {
            real.models.language = std::move(language);
            real.models.languageService = std::make_shared<LanguageModelService>(m_lease);
        }
        real.models.speech = std::make_unique<ModelSetupModel>(test::installedSpeechFiles(m_tiny, AppPaths::support()),
                                                               std::make_shared<QwenEngine>(m_lease));
        real.paste = PasteEnvironment::system();
        real.windows = std::make_shared<SystemWindowReader>();
        real.apps = std::make_shared<RunningApps>();
        real.clock = UptimeClock();
        real.shortcut = ShortcutSettings::Services{QString(), [] { return true; },
                                                   std::make_shared<X11RunningApplications>(QString()), UptimeClock()};
        if (shell == Shell::none) return readyWith(std::move(real), Opens::nowhere);
        const QString root = folder.filePath(QStringLiteral("root"));
        AppController::settle(*defaults, root);
        controller = std::make_unique<AppController>(*defaults, std::move(real), root,
                                                     folder.filePath(QStringLiteral("practice")));
        m_engine.addImportPath(QStringLiteral("qrc:/"));
        m_delegate = std::make_unique<AppDelegate>(shellParts(*controller), m_engine);
        m_delegate->quit = [] {};
        m_delegate->launch(nullptr);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !controller->captureModel().microphones().empty(); }, 10000));
        EXPECT_TRUE(prepared());
        controller->setupCommands().refreshPermissions();
        return *controller;
    }

    // The controller with the tiny language model downloaded from `server`, allowed and kept
    // loaded, and every writing style cleaning up with it; none when a step fails.
    AppController* buildWithLanguageModel(test::HttpsServerFixture& server, Shell shell = Shell::none) {
        if (!server.isRunning()) {
            ADD_FAILURE() << server.error().toStdString();
            return nullptr;
        }
        const QString tinyLanguage = folder.filePath(QStringLiteral("tiny-language-model"));
        if (!ml::test::writeTinyModel(tinyLanguage.toStdString())) {
            ADD_FAILURE() << "the tiny language model was not written";
            return nullptr;
        }
        const ModelSpec spec =
            test::installedCopy(ModelSpec::language(), QDir(tinyLanguage), folder.filePath(QStringLiteral("pinned")));
        const QString served = server.root() + "/models/" + spec.folder + "/" + spec.revision;
        for (const ModelFile& file : *spec.pinned)
            test::writeFile(served + "/" + file.name, test::readFile(tinyLanguage + "/" + file.name));
        const ModelDownload::Options options = test::trustingDownload(server);

        auto& app =
            build(std::make_unique<ModelFiles>(spec, AppPaths::support(),
                                               std::make_shared<ModelDownload>(ModelDelivery::cloudflare, options)),
                  shell);
        if (app.dictationModel().session().state() != DictationState::ready) {
            ADD_FAILURE() << "the controller is not ready";
            return nullptr;
        }
        ModelFiles& files = app.models().language();
        files.download(true);
        if (!QTest::qWaitFor([&] { return files.ready(); }, 60000)) {
            ADD_FAILURE() << files.state().message.toStdString();
            return nullptr;
        }
        app.privacy().setGrant(Grant::languageModel, true);
        app.privacy().setGrant(Grant::keepLanguageModelLoaded, true);
        // A copy: each update replaces the stored list.
        const QList<Context> stored = app.contexts().store().contexts;
        for (Context context : stored) {
            if (context.group != Context::Group::writing) continue;
            context.effects.cleanup = CleanupStrategy::localModel;
            app.contexts().update(context);
        }
        if (!app.models().usesLanguageModel()) {
            ADD_FAILURE() << "the controller does not use the language model";
            return nullptr;
        }
        return &app;
    }

    static inline std::unique_ptr<test::AccessibilityFixture> s_desktop;
    static inline std::shared_ptr<AccessibilityBus> s_bus;
    static inline std::unique_ptr<test::AccessibilityTestApp> s_app;
    QByteArray m_dataDirs;
    std::filesystem::path m_tiny;
    GPULease m_lease;
    QQmlEngine m_engine;
    std::unique_ptr<AppDelegate> m_delegate;
};

TEST_F(DictationEndToEnd, HeldSpeechIsPastedIntoTheFieldSavedWithItsAudioAndTheClipboardGivenBack) {
    auto& app = build();
    ASSERT_EQ(app.dictationModel().session().state(), DictationState::ready);
    ASSERT_TRUE(s_app->setClipboard(userClipboard));
    const Formats before = s_app->clipboard();
    const auto spoken = test::PulseFixture::speech(QStringLiteral("Meet me at the station at noon."));
    ASSERT_FALSE(spoken.empty());
    const double seconds = double(spoken.size()) / test::PulseFixture::speechRate;
    test::X11TestClient keys(qEnvironmentVariable("DISPLAY"));
    ASSERT_TRUE(keys.isConnected());
    // The shortcut is held for seconds of speech.
    keys.stopKeyRepeat();
    HistoryStore* store = app.historyModel().store();
    ASSERT_TRUE(store);

    // On a loaded machine the accessibility bus can answer for the field's focus too late, and
    // that dictation is then only offered to copy. Such a dictation is tried once more, and the
    // test is skipped when it happens again; every other end fails the test at once.
    HistoryEntryPtr entry;
    QUuid id;
    int dictations = 0;
    while (dictations < 2) {
        ++dictations;
        // The paste replaces the whole selected text, so the field ends holding only what was pasted.
        ASSERT_TRUE(s_app->setText("line", QStringLiteral("draft")));
        ASSERT_TRUE(s_app->focus("line"));
        ASSERT_TRUE(s_app->select("line", 0, 5));
        // The bus reports the new focus a little later; the press comes once a capture finds it.
        const bool focused = QTest::qWaitFor(
            [&] {
                TextInsertion probe(PasteEnvironment::system());
                std::optional<TextInserting::Destination> destination;
                test::runTask(probe.captureDestination(), destination);
                return destination && *destination && (*destination)->selection == TextRange{0, 5};
            },
            10000);
        if (!focused) GTEST_SKIP() << "the accessibility bus never reported the field's focus";

        keys.pressDefaultShortcut();
        keys.sync();
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return app.dictationModel().session().state() == DictationState::recording; }, 10000))
            << "the shortcut did not start a dictation";
        id = *app.dictationModel().session().id();
        pulse->feed(spoken).join();
        keys.releaseDefaultShortcut();
        keys.sync();

        entry.reset();
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                const auto found = store->entry(id);
                if (found && *found &&
                    ((*found)->state() == DictationStatus::pasteSent ||
                     (*found)->state() == DictationStatus::copyRequired))
                    entry = *found;
                return entry && !app.dictationModel().busy() && !app.textInsertion().isRestoring();
            },
            30000))
            << app.dictationModel().presenter().message().toStdString();
        if (entry->state() == DictationStatus::pasteSent) break;
        std::cerr << "the field lost its focus during the press; dictating once more\n";
    }
    if (entry->state() != DictationStatus::pasteSent)
        GTEST_SKIP() << "the accessibility bus lost the field's focus during both presses";

    RecordProperty("transcript", entry->transcript().toStdString());
    EXPECT_FALSE(entry->transcript().trimmed().isEmpty());
    EXPECT_TRUE(QTest::qWaitFor([&] { return s_app->value("line").text == entry->transcript(); }, 5000))
        << s_app->value("line").text.toStdString() << " | " << entry->transcript().toStdString();
    EXPECT_EQ(entry->app(), QStringLiteral("Test Notes"));

    const auto wav = test::WavProbe::read(store->audioURL(id));
    EXPECT_EQ(test::recordingHeaderProblem(wav), QString());
    EXPECT_EQ(wav.rate, 16000);
    EXPECT_EQ(wav.channels, 1);
    // The recording runs from the press to the release, so it holds the speech and a little more.
    EXPECT_GE(wav.seconds(), seconds - 0.2);
    EXPECT_LE(wav.seconds(), seconds + 2.5);
    EXPECT_NEAR(entry->duration(), wav.seconds(), 0.1);

    const auto events = test::eventRecords(app.events(), QStringLiteral("dictation"));
    ASSERT_EQ(events.size(), dictations);
    EXPECT_EQ(events.last().value(QStringLiteral("outcome")).toString(), QStringLiteral("pasteSent"));
    EXPECT_TRUE(events.last().value(QStringLiteral("pasteMs")).isDouble());
    EXPECT_EQ(events.last().value(QStringLiteral("app")).toString(), QStringLiteral("Test Notes"));

    EXPECT_TRUE(comesBack(before, s_app->clipboard()));
}

// Plays `spoken` into the microphone while the event loop runs, as it does for a user: the meter,
// the live preview and everything they start go on during the speech.
bool speakWhileRunning(test::PulseFixture& pulse, const std::vector<std::int16_t>& spoken) {
    std::atomic<bool> fed = false;
    std::jthread speaker([&] {
        pulse.feed(spoken).join();
        fed = true;
    });
    const auto seconds = double(spoken.size()) / test::PulseFixture::speechRate;
    return QTest::qWaitFor([&] { return fed.load(); }, int(seconds * 1000) + 60000);
}

// One press from the shortcut to a settled history entry; the entry, or none when the dictation
// never started or never settled.
HistoryEntryPtr dictate(AppController& app, test::X11TestClient& keys, test::PulseFixture& pulse,
                        const std::vector<std::int16_t>& spoken) {
    keys.pressDefaultShortcut();
    keys.sync();
    if (!QTest::qWaitFor([&] { return app.dictationModel().session().state() == DictationState::recording; }, 10000))
        return nullptr;
    const QUuid id = *app.dictationModel().session().id();
    if (!speakWhileRunning(pulse, spoken)) return nullptr;
    keys.releaseDefaultShortcut();
    keys.sync();
    HistoryEntryPtr entry;
    const bool settled = QTest::qWaitFor(
        [&] {
            const auto found = app.historyModel().store()->entry(id);
            if (found && *found && (*found)->state() != DictationStatus::recording &&
                (*found)->state() != DictationStatus::inserting)
                entry = *found;
            return entry && !app.dictationModel().busy() && !app.textInsertion().isRestoring();
        },
        60000);
    return settled ? entry : nullptr;
}

// The language model downloaded from the network, allowed and kept loaded, and every writing style
// cleaning up with it: the first dictation starts while the model loads, the later ones while it
// holds its prefix, and each one settles.
TEST_F(DictationEndToEnd, DictationsWithTheDownloadedLanguageModelKeptLoadedEachSettle) {
    test::HttpsServerFixture server(QStringLiteral(QUILLORA_SOURCE_DIR "/tests/kit/data/https_file_server.py"));
    auto* built = buildWithLanguageModel(server);
    ASSERT_TRUE(built);
    auto& app = *built;
    const auto& service = app.models().languageService();

    const auto spoken = test::PulseFixture::speech(QStringLiteral("Send the report before lunch."));
    ASSERT_FALSE(spoken.empty());
    test::X11TestClient keys(qEnvironmentVariable("DISPLAY"));
    ASSERT_TRUE(keys.isConnected());
    // The shortcut is held for seconds of speech.
    keys.stopKeyRepeat();
    ASSERT_TRUE(s_app->focus("area"));
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(s_app->focus("area"));
        const HistoryEntryPtr entry = dictate(app, keys, *pulse, spoken);
        ASSERT_TRUE(entry) << app.dictationModel().presenter().message().toStdString();
        EXPECT_TRUE(entry->state() == DictationStatus::pasteSent || entry->state() == DictationStatus::copyRequired)
            << DictationStatuses::rawValue(entry->state()).toStdString() << " "
            << app.dictationModel().presenter().message().toStdString();
        // The first press comes while the kept model still loads.
        if (round == 0) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return service->isLoaded(); }, 60000)) << "the kept model never loaded";
        }
        EXPECT_TRUE(service->isLoaded()) << "a kept model stays loaded";
    }
    EXPECT_GE(service->prefixesProcessed(), 1);
    EXPECT_EQ(test::eventRecords(app.events(), QStringLiteral("dictation")).size(), 4);
}

// A minute of speech with every writing style cleaning up with the local model: the live preview,
// the heard recognition and the cleanup's run-ahead work all through the recording, past the
// preview's longest slice, and the dictation settles with its whole minute kept.
TEST_F(DictationEndToEnd, AMinuteOfDictationWithTheLocalModelCleanupSettlesWithAllItsAudio) {
    test::HttpsServerFixture server(QStringLiteral(QUILLORA_SOURCE_DIR "/tests/kit/data/https_file_server.py"));
    auto* built = buildWithLanguageModel(server, Shell::shown);
    ASSERT_TRUE(built);
    auto& app = *built;
    const auto& service = app.models().languageService();
    ASSERT_TRUE(QTest::qWaitFor([&] { return service->isLoaded(); }, 60000)) << "the kept model never loaded";

    const QStringList sentences{
        QStringLiteral("Send the report before lunch, and copy the whole team on it."),
        QStringLiteral("The meeting moved to Thursday at three in the small room."),
        QStringLiteral("Please bring the figures for the second quarter and the budget."),
        QStringLiteral("We still need a name for the project and a date for the launch."),
    };
    std::vector<std::int16_t> spoken;
    const std::vector<std::int16_t> pause(std::size_t(test::PulseFixture::speechRate / 2), 0);
    for (int i = 0; spoken.size() < std::size_t(61 * test::PulseFixture::speechRate); ++i) {
        const auto said = test::PulseFixture::speech(sentences[i % sentences.size()]);
        ASSERT_FALSE(said.empty());
        spoken.insert(spoken.end(), said.begin(), said.end());
        spoken.insert(spoken.end(), pause.begin(), pause.end());
    }
    const double seconds = double(spoken.size()) / test::PulseFixture::speechRate;
    test::X11TestClient keys(qEnvironmentVariable("DISPLAY"));
    ASSERT_TRUE(keys.isConnected());
    keys.stopKeyRepeat();
    ASSERT_TRUE(s_app->focus("area"));
    int previews = 0;
    const QObject counting;
    QObject::connect(&app.dictationModel(), &DictationModel::previewTaskChanged, &counting, [&] {
        if (app.dictationModel().hasPreviewTask()) ++previews;
    });

    const HistoryEntryPtr entry = dictate(app, keys, *pulse, spoken);
    ASSERT_TRUE(entry) << app.dictationModel().presenter().message().toStdString();
    EXPECT_GE(previews, 10) << "the live preview did not run through the recording";
    EXPECT_TRUE(entry->state() == DictationStatus::pasteSent || entry->state() == DictationStatus::copyRequired)
        << DictationStatuses::rawValue(entry->state()).toStdString() << " "
        << app.dictationModel().presenter().message().toStdString();
    const auto wav = test::WavProbe::read(app.historyModel().store()->audioURL(entry->id()));
    EXPECT_EQ(test::recordingHeaderProblem(wav), QString());
    EXPECT_GE(wav.seconds(), seconds - 0.2);
    EXPECT_NEAR(entry->duration(), wav.seconds(), 0.1);
    EXPECT_TRUE(service->isLoaded()) << "a kept model stays loaded";
}

}  // namespace
}  // namespace quillora
