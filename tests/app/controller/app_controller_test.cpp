#include "app/capture/capture_model.h"
#include "app/capture/microphone_check.h"
#include "app/models/everywhere_settings.h"
#include "app/models/language_settings.h"
#include "app/models/learner_job.h"
#include "app/models/privacy_model.h"
#include "app/pages/settings/settings_section.h"
#include "context/contexts_model.h"
#include "controller_fixture.h"
#include "desktop/insertion/text_insertion.h"
#include "foundation/event_log.h"
#include "kit/dictation/grants.h"
#include "kit/history/history_store.h"
#include "kit/recognition/speech_languages.h"
#include "kit/shortcut/stored_shortcut.h"
#include "support/test_files.h"

#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>

#include <xcb/xcb.h>

namespace quillora {
namespace {

using test::ControllerFixture;

// Another client's grab of Ctrl+Alt+Space, so that the shortcut cannot be registered.
class ForeignGrab {
public:
    ForeignGrab() {
        m_connection = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(m_connection)) return;
        const xcb_setup_t* setup = xcb_get_setup(m_connection);
        const auto root = xcb_setup_roots_iterator(setup).data->root;
        const auto first = setup->min_keycode;
        const int count = setup->max_keycode - first + 1;
        auto* mapping = xcb_get_keyboard_mapping_reply(
            m_connection, xcb_get_keyboard_mapping(m_connection, first, std::uint8_t(count)), nullptr);
        if (!mapping) return;
        const auto* syms = xcb_get_keyboard_mapping_keysyms(mapping);
        xcb_keycode_t space = 0;
        for (int code = 0; code < count && !space; ++code)
            if (syms[code * mapping->keysyms_per_keycode] == 0x20) space = xcb_keycode_t(first + code);
        std::free(mapping);
        if (!space) return;
        const std::uint16_t modifiers = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1;
        const std::uint16_t lockSets[] = {0, XCB_MOD_MASK_LOCK, XCB_MOD_MASK_2, XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2};
        for (const std::uint16_t locks : lockSets) {
            auto* error =
                xcb_request_check(m_connection, xcb_grab_key_checked(m_connection, 1, root, modifiers | locks, space,
                                                                     XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
            m_grabbed = m_grabbed || !error;
            std::free(error);
        }
    }
    ~ForeignGrab() { xcb_disconnect(m_connection); }
    [[nodiscard]] bool grabbed() const { return m_grabbed; }

private:
    xcb_connection_t* m_connection = nullptr;
    bool m_grabbed = false;
};

TEST_F(ControllerFixture, SettlingCountsAnInstallationByTheHistoryStoreInTheDataRoot) {
    const struct {
        const char* name;
        bool store;
        bool readsNearbyText;
    } cases[] = {{"a first launch", false, false}, {"an existing installation", true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto stored = Defaults::inMemory();
        stored->set(SettingsSections::key, QStringLiteral("Privacy & Resources"));
        const QString root = folder.filePath(QString::fromUtf8(c.name));
        QDir().mkpath(root);
        if (c.store) test::writeFile(root + QStringLiteral("/History.store"), QByteArray());
        AppController::settle(*stored, root);
        EXPECT_EQ(Grants(*stored).value(Grant::readNearbyText), c.readsNearbyText);
        EXPECT_TRUE(Grants(*stored).isDecided(Grant::readNearbyText));
        EXPECT_EQ(stored->stringValue(SettingsSections::key), QStringLiteral("privacy"));
        EXPECT_TRUE(stored->contains(SpeechLanguages::key));
    }
    // Without an override the application's data folder decides.
    test::writeFile(AppPaths::support() + QStringLiteral("/History.store"), QByteArray());
    auto stored = Defaults::inMemory();
    AppController::settle(*stored);
    EXPECT_TRUE(Grants(*stored).value(Grant::readNearbyText));
}

TEST_F(ControllerFixture, SettingsSectionsStoredByTitleBecomeRawValuesAndNothingElseChanges) {
    const struct {
        std::optional<QString> stored;
        std::optional<QString> settled;
    } cases[] = {
        {std::nullopt, std::nullopt},
        {QStringLiteral("Privacy & Resources"), QStringLiteral("privacy")},
        {QStringLiteral("privacy"), QStringLiteral("privacy")},
        {QStringLiteral("storage "), QStringLiteral("storage ")},
        {QStringLiteral("general"), QStringLiteral("general")},
        {QStringLiteral("recording"), QStringLiteral("recording")},
        {QStringLiteral("Recording"), QStringLiteral("recording")},
        {QStringLiteral("advanced"), QStringLiteral("advanced")},
        {QStringLiteral("ADVANCED"), QStringLiteral("ADVANCED")},
    };
    for (const auto& c : cases) {
        auto stored = Defaults::inMemory();
        if (c.stored) stored->set(SettingsSections::key, *c.stored);
        SettingsSections::migrate(*stored);
        EXPECT_EQ(stored->stringValue(SettingsSections::key), c.settled) << c.stored.value_or("none").toStdString();
    }
}

TEST_F(ControllerFixture, ADataRootOverridePlacesHistoryAndLogsThereAndModelFilesStayInTheDataFolder) {
    const QString root = folder.filePath(QStringLiteral("elsewhere"));
    auto& app = make(root);
    ASSERT_TRUE(app.historyModel().store());
    EXPECT_TRUE(QFileInfo::exists(root + QStringLiteral("/History.store")));
    EXPECT_EQ(app.events().directory(), root + QStringLiteral("/Logs"));
    app.startServices();
    app.events().flush();
    EXPECT_TRUE(QFileInfo::exists(root + QStringLiteral("/Logs/events.jsonl")));
    EXPECT_TRUE(app.models().speech().files()->directory().startsWith(AppPaths::support()));
    EXPECT_FALSE(QFileInfo::exists(AppPaths::support() + QStringLiteral("/History.store")));
    EXPECT_EQ(app.recordings().store(), app.historyModel().store());
    EXPECT_EQ(app.recordings().base().kind, HistoryKind::recording);
}

TEST_F(ControllerFixture, ConnectingLeavesTheQueueAndDictationMadeAndTheSessionPreparing) {
    auto& app = make();
    EXPECT_EQ(app.dictationModel().session().state(), DictationState::preparing);
    EXPECT_FALSE(app.transcriptions().isRunning());
    EXPECT_FALSE(app.hasLifecycleMonitor());
    EXPECT_EQ(app.dictationModel().presenter().message(), "Set up Quillora to start dictating.");
    EXPECT_FALSE(app.loginCommands().loginEnabled());
    EXPECT_FALSE(app.active());
}

TEST_F(ControllerFixture, TheCallbacksReachTheControllerWhileItLives) {
    auto& app = make();
    app.historyModel().onError(QStringLiteral("The store is busy."));
    EXPECT_EQ(app.dictationModel().presenter().message(), "The store is busy.");

    app.dictationModel().editKept();
    EXPECT_TRUE(app.learner().waiting());

    const AccessibilityApplication editor(42, std::nullopt, QStringLiteral("org.example.Editor"));
    app.textInsertion().captureFailed(
        InsertionTarget::Unavailable(QStringLiteral("gone"), editor, QStringLiteral("focus"), AXErrorCode::noValue));
    EXPECT_TRUE(app.permissions().preparedApps().contains(QStringLiteral("org.example.Editor")));

    // The practice is forgotten when Setup goes away, not when it shows.
    app.navigation().setSection(MainSection::setup);
    app.dictationModel().practice().setText(QStringLiteral("practised"));
    app.dictationModel().practice().setSessionID(QUuid::createUuid());
    app.navigation().setWindowOpen(true);
    EXPECT_TRUE(app.setupShown());
    EXPECT_EQ(app.dictationModel().practice().text(), "practised");
    app.navigation().setSection(MainSection::settings);
    EXPECT_EQ(app.dictationModel().practice().text(), "");
    EXPECT_FALSE(app.dictationModel().practice().sessionID());

    int shown = 0;
    app.open = [&](const Destination& destination) {
        ++shown;
        EXPECT_EQ(destination, Destination::settings());
    };
    auto actions = app.dictationCommands().panelActions();
    (*actions.openSettings)();
    EXPECT_EQ(shown, 1);
}

TEST_F(ControllerFixture, CallbacksLeftBehindDoNothingOnceTheControllerIsGone) {
    auto& app = make();
    const auto onError = app.historyModel().onError;
    const auto changed = app.transcriptions().changed;
    const auto editKept = app.dictationModel().editKept;
    const auto captureFailed = app.textInsertion().captureFailed;
    const auto languageModelUse = app.privacy().languageModelUseChanged;
    const auto everywhereUse = app.everywhere().languageModelUseChanged;
    const auto contextsUse = app.contexts().languageModelUseChanged;
    const auto languagesChanged = app.languageSettings().changed;
    const auto panel = app.dictationCommands().panelActions();
    const auto practice = app.dictationCommands().practiceActions();
    int shown = 0;
    app.open = [&](const Destination&) { ++shown; };
    controller.reset();

    onError(QStringLiteral("late"));
    changed();
    editKept();
    captureFailed(InsertionTarget::Unavailable(QStringLiteral("late")));
    languageModelUse();
    everywhereUse();
    contextsUse();
    languagesChanged();
    panel.stop();
    panel.cancel();
    panel.dismiss();
    (*panel.copy)();
    panel.retry->run(std::nullopt);
    (*panel.showInDictations)();
    (*panel.openSettings)();
    practice.cancel();
    EXPECT_EQ(shown, 0);
    EXPECT_FALSE(practice.copy);
    EXPECT_FALSE(practice.retry);
    EXPECT_FALSE(practice.showInDictations);
    EXPECT_FALSE(practice.openSettings);
}

TEST_F(ControllerFixture, AFailedStoreIsReportedOnTheCapsuleAndNeverReadiesTheSession) {
    const QString root = folder.filePath(QStringLiteral("blocked"));
    // A folder where the store's file should be: it can neither be opened nor set aside.
    QDir().mkpath(root + QStringLiteral("/History.store/inside"));
    speech.install(AppPaths::support());
    auto& app = make(root);
    EXPECT_FALSE(app.historyModel().store());
    EXPECT_FALSE(app.historyModel().error().isEmpty());
    EXPECT_EQ(app.dictationModel().presenter().message(), app.historyModel().error());
    EXPECT_FALSE(app.canPrepareModel());
    app.setupCommands().prepareModel(false);
    EXPECT_FALSE(app.models().speech().busy());
    app.setupCommands().refreshPermissions();
    EXPECT_EQ(app.dictationModel().session().state(), DictationState::preparing);
}

TEST_F(ControllerFixture, StartOpensSetupUnlessTheModelTheMicrophoneAndTheShortcutAreReady) {
    const struct {
        const char* name;
        bool files;
        bool chord;
        bool taken;
        bool microphone;
        bool prepares;
        bool opensSetup;
    } cases[] = {
        {"speech files missing", false, false, false, true, false, true},
        {"the shortcut needs Accessibility", true, true, false, true, true, true},
        {"the shortcut is merely not registered", true, false, true, true, true, false},
        {"the microphone is not allowed", true, false, false, false, true, true},
        {"everything ready", true, false, false, true, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (controller) controller->quitCommands().shutdown();
        controller.reset();
        opened.clear();
        engine->calls.clear();
        QDir(AppPaths::support() + QStringLiteral("/Models")).removeRecursively();
        defaults = Defaults::inMemory();
        if (c.files) speech.install(AppPaths::support());
        if (c.chord)
            defaults->set(StoredShortcut::key,
                          StoredShortcut::encode(ShortcutBinding(
                              std::nullopt, ShortcutModifiers::control().united(ShortcutModifiers::option()))));
        desktop.microphone = c.microphone;
        std::unique_ptr<ForeignGrab> held;
        if (c.taken) {
            held = std::make_unique<ForeignGrab>();
            ASSERT_TRUE(held->grabbed());
        }
        auto& app = make();
        app.startServices();
        if (c.taken) {
            EXPECT_FALSE(app.permissions().capabilities().shortcutRegistered);
        }
        app.start();
        EXPECT_EQ(app.models().speech().busy() || app.models().speech().ready(), c.prepares);
        EXPECT_EQ(!opened.empty(), c.opensSetup);
        if (!opened.empty()) {
            EXPECT_EQ(opened.front(), Destination::setup());
        }
        // The preparation's end readies the session.
        if (c.prepares)
            EXPECT_TRUE(QTest::qWaitFor([&] { return app.dictationModel().session().state() == DictationState::ready; },
                                        20000));
        else
            EXPECT_EQ(app.dictationModel().session().state(), DictationState::preparing);
        app.quitCommands().shutdown();
        controller.reset();
    }
}

TEST_F(ControllerFixture, AFailedPreparationSetsTheSessionInErrorAndOpensSetupOnlyWhenNotShown) {
    speech.install(AppPaths::support());
    engine->loadFailure = SpeechError(EngineError::notLoaded);
    for (const bool shown : {false, true}) {
        SCOPED_TRACE(shown ? "Setup shown" : "Setup not shown");
        opened.clear();
        auto& app = make();
        app.navigation().setSection(shown ? MainSection::setup : MainSection::dictations);
        app.navigation().setWindowOpen(true);
        app.setupCommands().prepareModel(false);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !app.models().speech().busy(); }, 20000));
        EXPECT_EQ(app.dictationModel().session().state(), DictationState::error);
        EXPECT_EQ(opened.size(), shown ? 0u : 1u);
        app.quitCommands().shutdown();
        controller.reset();
    }
}

TEST_F(ControllerFixture, ShowingSetupWaitsForWorkUnderWay) {
    auto& app = make();
    app.setupCommands().showSetup();
    ASSERT_EQ(opened.size(), 1u);
    app.shortcuts().beginCapture();
    app.setupCommands().showSetup();
    EXPECT_EQ(opened.size(), 1u) << "a shortcut is being captured";
    app.shortcuts().cancelCapture();
    app.open = nullptr;
    app.setupCommands().showSetup();
    EXPECT_EQ(opened.size(), 1u);
}

TEST_F(ControllerFixture, TheMenuShowsWhatBlocksDictationOrHowToDictate) {
    auto& app = make();
    app.startServices();
    const auto status = [&] { return app.menuStatus(); };
    desktop.microphone = false;
    app.setupCommands().refreshPermissions();
    EXPECT_EQ(status().line, "Allow the microphone");
    EXPECT_TRUE(status().offersSetup);
    desktop.microphone = true;
    app.setupCommands().refreshPermissions();
    EXPECT_EQ(status().line, "Set up the speech model");
    EXPECT_TRUE(status().offersSetup);

    speech.install(AppPaths::support());
    ASSERT_TRUE(prepared());
    app.setupCommands().refreshPermissions();
    const QString instruction = app.shortcuts().instruction();
    // Nothing pastes without Accessibility, so results are copied.
    EXPECT_EQ(status().line,
              QStringLiteral("Ready \u00B7 ") + instruction + QStringLiteral(" \u00B7 results are copied"));
    EXPECT_FALSE(status().offersSetup);
    EXPECT_FALSE(status().canStop);
    EXPECT_FALSE(status().canCancel);
    EXPECT_FALSE(status().canCopyLast);
    EXPECT_EQ(status().state, DictationState::ready);

    desktop.accessibility = true;
    app.setupCommands().refreshPermissions();
    // A pin counts only while several languages are chosen.
    app.languageSettings().setPinnedLanguage(Language::french);
    EXPECT_EQ(status().line, QStringLiteral("Ready \u00B7 ") + instruction);
    app.languageSettings().setLanguages({Language::english, Language::french});
    app.languageSettings().setPinnedLanguage(Language::french);
    EXPECT_EQ(status().line, QStringLiteral("Ready \u00B7 ") + Language::french.name(QLocale()) +
                                 QStringLiteral(" \u00B7 ") + instruction);

    app.dictationModel().presenter().setLatestText(QStringLiteral("earlier"));
    EXPECT_TRUE(status().canCopyLast);

    // A result without an entry: nothing to show in Dictations, and the capsule opens it unselected.
    const QUuid token = QUuid::createUuid();
    auto& presenter = app.dictationModel().presenter();
    presenter.present(DictationPresentation::Phase::listening(), token, true, false);
    presenter.present(
        DictationPresentation::Phase::result(DictationResult::failure(
            QStringLiteral("Couldn’t finish dictation"), QStringLiteral("detail"), QStringLiteral("text"))),
        token, false, false);
    ASSERT_TRUE(status().result);
    EXPECT_EQ(*status().result,
              (MenuStatus::ResultStatus{QStringLiteral("Couldn’t finish dictation"), true, false, false}));
    (*app.dictationCommands().panelActions().showInDictations)();
    ASSERT_FALSE(opened.empty());
    EXPECT_EQ(opened.back(), Destination::dictations());
    EXPECT_FALSE(app.dictationCommands().panelActions().retry->enabled);
}

TEST_F(ControllerFixture, RefreshingReadiesTheSessionOnlyOnceTheModelIsReady) {
    auto& app = make();
    app.setupCommands().refreshPermissions();
    EXPECT_EQ(app.dictationModel().session().state(), DictationState::preparing);
    speech.install(AppPaths::support());
    ASSERT_TRUE(prepared());
    EXPECT_EQ(app.dictationModel().session().state(), DictationState::ready);
    app.dictationModel().modelFailed();
    app.setupCommands().refreshPermissions();
    EXPECT_EQ(app.dictationModel().session().state(), DictationState::ready);
}

TEST_F(ControllerFixture, TheLoginItemIsTheAutostartEntry) {
    auto& app = make();
    QSignalSpy enabled(&app.loginCommands(), &LoginCommands::loginEnabledChanged);
    app.loginCommands().setLaunchAtLogin(true);
    EXPECT_TRUE(app.loginCommands().loginEnabled());
    EXPECT_FALSE(app.loginCommands().loginError());
    const QString entry = folder.filePath(QStringLiteral("autostart/app.travun.quillora.Quillora.desktop"));
    EXPECT_EQ(test::readFile(entry),
              QByteArray("[Desktop Entry]\nType=Application\nName=Quillora\nComment=Private dictation on this "
                         "computer\nExec=/usr/bin/quillora\nIcon=app.travun.quillora.Quillora\nTerminal=false\n"
                         "X-GNOME-Autostart-enabled=true\n"));
    app.loginCommands().setLaunchAtLogin(true);
    EXPECT_EQ(enabled.count(), 1);
    app.loginCommands().setLaunchAtLogin(false);
    EXPECT_FALSE(QFileInfo::exists(entry));
    EXPECT_FALSE(app.loginCommands().loginEnabled());

    // A controller built with the entry in place reads it as on.
    LoginItem(folder.filePath(QStringLiteral("autostart")), QStringLiteral("/usr/bin/quillora")).registerItem().value();
    controller->quitCommands().shutdown();
    controller.reset();
    EXPECT_TRUE(make().loginCommands().loginEnabled());
}

TEST_F(ControllerFixture, ProgramPathsAreQuotedInTheEntry) {
    EXPECT_TRUE(LoginItem::entry(QStringLiteral("/opt/My Apps/quillora")).contains("Exec=\"/opt/My Apps/quillora\"\n"));
    EXPECT_TRUE(LoginItem::entry(QStringLiteral("/opt/100%/quillora")).contains("Exec=/opt/100%%/quillora\n"));
    EXPECT_TRUE(LoginItem::entry(QStringLiteral("/opt/a$b/q")).contains("Exec=\"/opt/a\\\\$b/q\"\n"));
}

TEST_F(ControllerFixture, AReadOnlyAutostartFolderKeepsTheLoginItemOffAndSaysWhy) {
    QString readOnly = folder.filePath(QStringLiteral("locked"));
    QDir().mkpath(readOnly);
    QFile::setPermissions(readOnly, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    // The superuser writes through permissions: a folder of the kernel's stays read-only for it.
    if (::geteuid() == 0) readOnly = QStringLiteral("/proc/self/fdinfo");
    auto stored = parts();
    stored.autostartFolder = readOnly;
    controller = std::make_unique<AppController>(*defaults, std::move(stored), folder.filePath(QStringLiteral("root")));
    controller->loginCommands().setLaunchAtLogin(true);
    EXPECT_FALSE(controller->loginCommands().loginEnabled());
    ASSERT_TRUE(controller->loginCommands().loginError());
    EXPECT_TRUE(controller->loginCommands().loginError()->startsWith(QStringLiteral("Couldn’t change this: ")))
        << controller->loginCommands().loginError()->toStdString();
    EXPECT_GT(controller->loginCommands().loginError()->size(), QStringLiteral("Couldn’t change this: ").size());
    QFile::setPermissions(folder.filePath(QStringLiteral("locked")),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

TEST_F(ControllerFixture, AQueuedRecordingsJobFollowsItsContextsAndLanguage) {
    auto& app = make();
    app.everywhere().setVocabulary(QStringLiteral("Quillora, Travun"));
    auto created = app.historyModel().store()->create(QUuid::createUuid(), HistoryKind::recording);
    ASSERT_TRUE(created);
    (*created)->setLanguage(QStringLiteral("de"));
    auto job = app.transcriptionJob(**created);
    EXPECT_EQ(job.languages, QList<Language>{Language::german});
    ASSERT_EQ(job.hints.size(), 2);
    EXPECT_EQ(job.hints[0], Hint(QStringLiteral("Quillora"), Hint::Kind::term));
    EXPECT_EQ(job.plan.form, std::nullopt);
    EXPECT_FALSE(job.plan.layout);
    EXPECT_EQ(service->pins, 0) << "the simple cleaner needs no language model";
    job.release();
}

TEST_F(ControllerFixture, ShutdownSavesAContextEditOfTheLastHalfSecondAndClosesTheHistory) {
    auto& app = make();
    auto context = app.contexts().store().contexts.front();
    context.name = QStringLiteral("Renamed just now");
    app.contexts().update(context);
    ASSERT_NE(ContextStore(*defaults).contexts.front().name, QStringLiteral("Renamed just now"));
    app.quitCommands().shutdown();
    EXPECT_EQ(ContextStore(*defaults).contexts.front().name, QStringLiteral("Renamed just now"));
    EXPECT_FALSE(app.historyModel().store());
    EXPECT_FALSE(app.recordings().store());
    const AccessibilityApplication editor(42, std::nullopt, QStringLiteral("org.example.Editor"));
    EXPECT_FALSE(app.permissions().accessibilityPreparation().request(editor)) << "preparation is shut down";
    controller.reset();
}

TEST_F(ControllerFixture, QuittingWithNothingBusySkipsTheWait) {
    auto& app = make();
    std::optional<bool> done;
    auto quit = [](AppController& app, std::optional<bool>& done) -> QCoro::Task<void> {
        co_await app.quitCommands().finishInsertionBeforeQuit();
        done = true;
    };
    (void)quit(app, done);
    EXPECT_TRUE(QTest::qWaitFor([&] { return done.has_value(); }, 2000));
}

TEST_F(ControllerFixture, TheCalibrationResetForgetsOnlyAChosenMicrophone) {
    auto& app = make();
    app.microphoneCommands().resetCalibration();
    EXPECT_FALSE(app.microphoneCheck().calibrationNote());
}

}  // namespace
}  // namespace quillora
