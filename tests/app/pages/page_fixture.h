#pragma once

#include "app/capture/capture_model.h"
#include "app/capture/microphone_check.h"
#include "app/flow/flow_fixture.h"
#include "app/models/everywhere_settings.h"
#include "app/models/language_settings.h"
#include "app/models/privacy_model.h"
#include "app/pages/page_controller.h"
#include "app/pages/settings/settings_view_support.h"
#include "desktop/shortcut/shortcut_settings.h"
#include "desktop/sound/audio_system.h"
#include "desktop/x11/x11_running_applications.h"
#include "speech/model_setup_model.h"
#include "speech/scripted_engine.h"
#include "speech/small_model.h"

#include <QLocale>

#include <optional>

namespace quillora::test {

// The models the Setup and settings pages show, each the real one: a history under a temporary
// root, the dictation flow over scripted seams, the capture model with a device list the test
// writes, the shortcut on this display, and the speech and language model files under the root.
// The test plays the controller: it sets the states it derives and records the actions.
class PageFixture : public FlowFixture {
public:
    void SetUp() override {
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        FlowFixture::SetUp();
        recordings = std::make_unique<HistoryModel>(*history, recordingScope());
        privacy = std::make_unique<PrivacyModel>(*defaults);
        everywhere = std::make_unique<EverywhereSettings>(*defaults, *privacy);
        shortcuts = std::make_unique<ShortcutSettings>(
            *defaults, ShortcutKeyboard::live(),
            ShortcutSettings::Services{QString(), [] { return true; },
                                       std::make_shared<X11RunningApplications>(QString())});
        capture = std::make_unique<CaptureModel>(*defaults, AudioSystem::create(), UptimeClock());
        check = std::make_unique<MicrophoneCheck>(*capture, UptimeClock());
        speech = std::make_unique<ModelSetupModel>(speechModel.files(modelsRoot.path()), engine);
        language = languageModel.files(modelsRoot.path());
        armenian = armenianModel.files(modelsRoot.path());
        PageController::Parts parts;
        parts.permissions = &permissions;
        parts.privacy = privacy.get();
        parts.shortcuts = shortcuts.get();
        parts.capture = capture.get();
        parts.microphoneCheck = check.get();
        parts.languages = &languages;
        parts.speech = speech.get();
        parts.languageFiles = language.get();
        parts.armenianFiles = armenian.get();
        parts.history = history.get();
        parts.recordings = recordings.get();
        parts.presenter = &model->presenter();
        parts.practice = &model->practice();
        parts.everywhere = everywhere.get();
        parts.defaults = defaults.get();
        controller = std::make_unique<PageController>(parts, actions());
        CapsuleActions practice;
        practice.stop = [this] { model->finish(); };
        practice.cancel = [this] { model->cancel(DictationNote::Reason::Kind::cancelled); };
        practice.dismiss = [this] { model->presenter().dismiss(); };
        controller->practiceActions = practice;
    }

    void TearDown() override {
        controller.reset();
        FlowFixture::TearDown();
    }

    static HistoryFilter recordingScope() {
        HistoryFilter scope;
        scope.kind = HistoryKind::recording;
        return scope;
    }

    // Everything a first dictation needs: both permissions, the shortcut listening, the model loaded.
    void makeReady() {
        permissions.setMicrophone(true);
        permissions.setAccessibility(true);
        shortcuts->refresh(false);
        speechModel.install(modelsRoot.path());
        speech->prepare(
            false, [] {}, [](const SpeechFailure&) {});
        ASSERT_TRUE(QTest::qWaitFor([&] { return speech->ready() && !speech->busy(); }, 20000));
    }

    // The controller's own states and the work state, set together as the controller would.
    struct States : AppState::Values, WorkState::Values {};

    void setState(const std::function<void(States&)>& change) {
        AppState& app = *controller->appState();
        States state{app.values(), app.work()->values()};
        change(state);
        app.work()->setValues(state);
        app.setValues(state);
    }

    void listMicrophones(AudioDevices devices) {
        capture->recorder().setDevices(std::move(devices));
        capture->refreshMicrophones();
    }

    // What the page asked of the controller, in order.
    QStringList called;
    // The controller's clearing of the history, where a test runs it.
    std::function<void()> clearing;
    // Why a reveal shows nothing, where a test makes it fail.
    std::optional<QString> revealFailure;

    PageController::Actions actions() {
        const auto note = [this](const char* name) { return [this, name] { called << QString::fromUtf8(name); }; };
        PageController::Actions a;
        a.refreshPermissions = note("refreshPermissions");
        a.requestAccessibility = note("requestAccessibility");
        a.requestMicrophone = note("requestMicrophone");
        a.prepareModel = [this](bool download) { called << (download ? "prepareModel download" : "prepareModel"); };
        a.toggleMicrophoneTest = note("toggleMicrophoneTest");
        a.showSetup = note("showSetup");
        a.startCalibration = note("startCalibration");
        a.resetCalibration = note("resetCalibration");
        a.exportHistory = note("exportHistory");
        a.clearHistory = [this] {
            called << "clearHistory";
            if (clearing) clearing();
        };
        a.openDictations = note("openDictations");
        a.reveal = [this](const QString& path, const auto& failed) {
            called << "reveal " + path;
            if (revealFailure) failed(*revealFailure);
        };
        a.sendNumbersAsDigits = [this](bool on) { called << (on ? "numbers on" : "numbers off"); };
        a.setLaunchAtLogin = [this](bool on) { called << (on ? "login on" : "login off"); };
        a.setAppearance = [this](const QString& appearance) { called << "appearance " + appearance; };
        a.checkForUpdates = note("checkForUpdates");
        a.setAutomaticallyChecks = [this](bool on) { called << (on ? "automatic on" : "automatic off"); };
        return a;
    }

    TempFolder modelsRoot;
    SmallModel speechModel{ModelSpec::speech()};
    SmallModel languageModel{ModelSpec::language()};
    SmallModel armenianModel{ModelSpec::armenianAdapter()};
    std::shared_ptr<ScriptedEngine> engine = std::make_shared<ScriptedEngine>();
    PermissionState permissions;
    LanguageSettings languages;
    std::unique_ptr<HistoryModel> recordings;
    std::unique_ptr<PrivacyModel> privacy;
    std::unique_ptr<EverywhereSettings> everywhere;
    std::unique_ptr<ShortcutSettings> shortcuts;
    std::unique_ptr<CaptureModel> capture;
    std::unique_ptr<MicrophoneCheck> check;
    std::unique_ptr<ModelSetupModel> speech;
    std::unique_ptr<ModelFiles> language;
    std::unique_ptr<ModelFiles> armenian;
    std::unique_ptr<PageController> controller;
};

}  // namespace quillora::test
