#pragma once

#include "action_fixtures.h"
#include "app/capture/capture_model.h"
#include "app/controller/app_controller.h"
#include "app/controller/dictation_commands.h"
#include "app/controller/login_commands.h"
#include "app/controller/microphone_commands.h"
#include "app/controller/quit_commands.h"
#include "app/controller/setup_commands.h"
#include "app/flow/dictation_model.h"
#include "app/intents/intent_actions.h"
#include "app/models/history_model.h"
#include "desktop/insertion/pasteboard.h"
#include "desktop/shortcut/shortcut_keyboard.h"
#include "desktop/sound/audio_system.h"
#include "desktop/x11/x11_running_applications.h"
#include "foundation/defaults.h"
#include "kit/models/model_pins.h"
#include "languagemodel/language_model_service.h"
#include "speech/model_setup_model.h"
#include "speech/scripted_engine.h"
#include "speech/small_model.h"
#include "support/async_test.h"
#include "support/fake_clock.h"
#include "support/flow_seams.h"
#include "support/temp_folder.h"

#include <QCoroTimer>
#include <QDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <memory>

namespace quillora::test {

// The language-model service without a model.
class IdleLanguageService final : public LanguageModelService {
public:
    IdleLanguageService() : LanguageModelService(lease()) {}

    int pins = 0;
    [[nodiscard]] bool isLoaded() const override { return false; }
    [[nodiscard]] bool inUse() const override { return false; }
    bool unload() override { return false; }
    void clearCaches() override {}
    QCoro::Task<void> configure(std::optional<QString>, std::optional<std::chrono::seconds>, Check) override {
        co_return;
    }
    QCoro::Task<Completion<void>> prepare(QString, QList<Exchange>, std::stop_token) override { co_return {}; }
    [[nodiscard]] std::shared_ptr<ModelPin> pin() override {
        ++pins;
        return m_pins->pin();
    }

private:
    static GPULease& lease() {
        static GPULease unused;
        return unused;
    }
    std::shared_ptr<ModelPins> m_pins = ModelPins::create();
};

// Another application's accessibility answers for the preparation: every attribute sets and
// reads back true, a loop turn later. Records which applications were asked.
class RecordingPreparationWorker final : public AccessibilityPreparing {
public:
    QStringList reads;
    QCoro::Task<AccessibilityRead> read(AccessibilityApplication application, QString attribute, double,
                                        std::stop_token stop) override {
        reads << application.bundleID + QLatin1Char(' ') + attribute;
        co_await test::after(std::chrono::milliseconds(1));
        if (stop.stop_requested()) co_return AccessibilityRead{AXErrorCode::failure, std::nullopt};
        co_return AccessibilityRead{AXErrorCode::success, true};
    }
    QCoro::Task<AXError> enable(AccessibilityApplication, QString, double, std::stop_token) override {
        co_await test::after(std::chrono::milliseconds(1));
        co_return AXErrorCode::success;
    }
};

// The focused field of another application, scripted: a capture finds `target`; a check before the
// paste waits at `checkGate` when there is one.
class ScriptedFields final : public InsertionFieldReading {
public:
    std::optional<InsertionTarget> target = ScriptedInsertion::target();
    std::shared_ptr<Gate> checkGate;
    int checks = 0;

    QCoro::Task<Capture> capture() override {
        if (target) co_return *target;
        co_return std::unexpected(InsertionTarget::Unavailable(QStringLiteral("No text field has the focus.")));
    }
    QCoro::Task<FieldCheck> check(InsertionTarget) override {
        ++checks;
        if (checkGate) co_await checkGate->pass();
        co_return FieldCheck::focused(FieldState{0, TextRange{0, 0}});
    }
    QCoro::Task<QString> fitted(QString text, InsertionTarget, LanguageRules) override { co_return text; }
    QCoro::Task<std::optional<FieldState>> state(InsertionTarget) override { co_return FieldState{0, TextRange{0, 0}}; }
    QCoro::Task<std::optional<EditWatcherAnchors>> anchors(InsertionTarget) override { co_return std::nullopt; }
    QCoro::Task<std::optional<QString>> text(InsertionTarget, std::int64_t, std::int64_t, std::int64_t) override {
        co_return std::nullopt;
    }
    QCoro::Task<bool> isFocused(InsertionTarget) override { co_return true; }
    QCoro::Task<bool> observe(InsertionTarget, std::shared_ptr<EditObservation>) override { co_return false; }
};

// What the desktop answers the permissions model, set by the test.
struct ScriptedDesktop {
    bool microphone = true;
    bool accessibility = false;
    std::optional<AccessibilityApplication> front;
    bool xtest = true;
    bool enables = true;
    QStringList alerts;
};

// A controller over a real history, defaults twin and models in a temporary data root, with a
// scripted speech engine and language service and scripted permission answers.
class ControllerFixture : public ::testing::Test {
public:
    void SetUp() override {
        m_previousData = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", folder.filePath(QStringLiteral("data")).toLocal8Bit());
        QDir().mkpath(AppPaths::support());
    }
    void TearDown() override {
        if (controller) {
            controller->quitCommands().shutdown();
            controller.reset();
        }
        qputenv("XDG_DATA_HOME", m_previousData);
    }

    [[nodiscard]] AppController::Parts parts() {
        AppController::Parts parts;
        parts.models.root = AppPaths::support();
        parts.models.speech = std::make_unique<ModelSetupModel>(speech.files(AppPaths::support()), engine);
        parts.models.language = languageModel.files(AppPaths::support());
        parts.models.armenian = armenianModel.files(AppPaths::support());
        parts.models.languageService = service;
        parts.models.cleanupSystemPrompt = [](const Defaults&) { return QStringLiteral("Clean up."); };
        parts.models.capCache = [] {};
        parts.models.clearCache = [] {};
        parts.models.pressureSource = folder.filePath(QStringLiteral("no-pressure"));
        parts.audio = AudioSystem::create();
        auto* desk = &desktop;
        parts.permissions.microphone = MicrophoneAuthorization([desk] { return desk->microphone; });
        parts.permissions.accessibility = [desk] { return desk->accessibility; };
        parts.permissions.frontmost = [desk] { return desk->front; };
        parts.permissions.postEventAccess = [desk] { return desk->xtest; };
        parts.permissions.enableAccessibility = [desk] { return desk->enables; };
        parts.permissions.alert = [desk](const QString& message, const QString& informative) {
            desk->alerts << message + QStringLiteral(" | ") + informative;
        };
        parts.preparation = std::make_unique<AccessibilityPreparation>(worker, clock.clock());
        parts.paste = PasteEnvironment::system();
        parts.paste.fields = fields;
        parts.paste.trusted = [desk] { return desk->accessibility; };
        parts.paste.modifiersHeld = [this] { return modifiersHeld; };
        parts.paste.clock = pasteClock.waitingClock();
        parts.keyboard = ShortcutKeyboard::live();
        parts.shortcut = ShortcutSettings::Services{QString(), [desk] { return desk->accessibility; },
                                                    std::make_shared<X11RunningApplications>(QString()), clock.clock()};
        parts.windows = seams.windows;
        parts.apps = seams.apps;
        parts.announcer = seams.announcer;
        parts.clock = controllerClock();
        parts.autostartFolder = folder.filePath(QStringLiteral("autostart"));
        parts.program = QStringLiteral("/usr/bin/quillora");
        parts.panels = panels;
        parts.fileManager = fileManager;
        if (adjustParts) adjustParts(parts);
        return parts;
    }

    // The fake clock; the waits of quitting, of the contexts save and of the learner last until the
    // test moves the clock on, every other wait ends at once.
    [[nodiscard]] UptimeClock controllerClock() const {
        const UptimeClock immediate = clock.clock();
        const UptimeClock waiting = clock.waitingClock();
        return UptimeClock(
            [immediate] { return immediate.now(); },
            [immediate](UptimeClock::Duration d, std::stop_token stop) { return immediate.sleep(d, stop); },
            [immediate, waiting](UptimeClock::Duration d, std::stop_token stop) {
                const bool waits = d.count() == QuitCommands::quitWait || d.count() == 0.5 || d.count() >= 300;
                return waits ? waiting.sleepAsync(d, std::move(stop)) : immediate.sleepAsync(d, std::move(stop));
            });
    }

    AppController& make(std::optional<QString> root = std::nullopt) {
        if (!root) root = folder.filePath(QStringLiteral("root"));
        AppController::settle(*defaults, root);
        controller =
            std::make_unique<AppController>(*defaults, parts(), root, folder.filePath(QStringLiteral("practice")));
        controller->open = [this](const Destination& destination) { opened.push_back(destination); };
        return *controller;
    }

    // Where the controller sends the main window: nowhere, as with no shell, or noted in `opened`.
    enum class Opens { nowhere, noted };

    // A controller over `made` whose services run, once it has found the private sound server's
    // microphone.
    AppController& startedWith(AppController::Parts made, Opens opens) {
        const QString root = folder.filePath(QStringLiteral("root"));
        AppController::settle(*defaults, root);
        controller = std::make_unique<AppController>(*defaults, std::move(made), root,
                                                     folder.filePath(QStringLiteral("practice")));
        if (opens == Opens::noted)
            controller->open = [this](const Destination& destination) { opened.push_back(destination); };
        controller->startServices();
        EXPECT_TRUE(QTest::qWaitFor([&] { return !controller->captureModel().microphones().empty(); }, 10000));
        return *controller;
    }
    // Started, with the speech model prepared and the permissions read again, as a dictation needs.
    AppController& readyWith(AppController::Parts made, Opens opens) {
        startedWith(std::move(made), opens);
        EXPECT_TRUE(prepared());
        controller->setupCommands().refreshPermissions();
        return *controller;
    }

    // The speech model's files installed and the model prepared.
    bool prepared() {
        controller->setupCommands().prepareModel(false);
        return QTest::qWaitFor([&] { return controller->models().speech().ready(); }, 20000);
    }

    TempFolder folder;
    std::unique_ptr<Defaults> defaults = Defaults::inMemory();
    FakeClock clock;
    FakeClock pasteClock;
    bool modifiersHeld = false;
    SmallModel speech{ModelSpec::speech()};
    SmallModel languageModel{ModelSpec::language()};
    SmallModel armenianModel{ModelSpec::armenianAdapter()};
    std::shared_ptr<ScriptedEngine> engine = std::make_shared<ScriptedEngine>();
    std::shared_ptr<IdleLanguageService> service = std::make_shared<IdleLanguageService>();
    std::shared_ptr<RecordingPreparationWorker> worker = std::make_shared<RecordingPreparationWorker>();
    std::shared_ptr<ScriptedFields> fields = std::make_shared<ScriptedFields>();
    FlowSeams seams;
    ScriptedDesktop desktop;
    std::vector<Destination> opened;
    // The file panels answer as scripted; a test that reveals files sets a file manager first.
    std::shared_ptr<ScriptedPanels> panels = std::make_shared<ScriptedPanels>();
    std::shared_ptr<FileManager> fileManager;
    std::unique_ptr<AppController> controller;
    // Changes a test makes to the parts before the controller is built.
    std::function<void(AppController::Parts&)> adjustParts;

private:
    QByteArray m_previousData;
};

}  // namespace quillora::test
