#include "app/controller/file_manager.h"
#include "app/models/history_model_fixture.h"
#include "app/pages/page_fixture.h"
#include "app/pages/settings/advanced_settings_backend.h"
#include "app/pages/settings/everywhere_cleanup_backend.h"
#include "app/pages/settings/input_volume_warning_backend.h"
#include "app/pages/settings/recording_settings_backend.h"
#include "app/pages/settings/settings_section.h"
#include "app/pages/settings/settings_view_backend.h"
#include "app/pages/settings/storage_settings_backend.h"
#include "audio/voice_calibration.h"
#include "kit/cleanup/cleanup_prompt.h"
#include "kit/recognition/spoken_number.h"
#include "support/pulse_suite.h"

#include <QFile>
#include <QKeySequence>

namespace quillora::test {
namespace {

TEST(SettingsSectionMigration, RewritesOnlyAStoredTitle) {
    const struct {
        std::optional<QString> stored;
        std::optional<QString> after;
        SettingsSection shown;
    } cases[] = {
        {std::nullopt, std::nullopt, SettingsSection::general},
        {"Privacy & Resources", "privacy", SettingsSection::privacy},
        {"Storage", "storage", SettingsSection::storage},
        {"privacy", "privacy", SettingsSection::privacy},
        {"storage ", "storage ", SettingsSection::general},
        {"STORAGE", "STORAGE", SettingsSection::general},
        {"privacy & resources", "privacy & resources", SettingsSection::general},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored.value_or("<none>").toStdString());
        auto defaults = Defaults::inMemory();
        if (c.stored) defaults->set(SettingsSections::key, *c.stored);
        SettingsSections::migrate(*defaults);
        EXPECT_EQ(defaults->stringValue(SettingsSections::key), c.after);
        EXPECT_EQ(SettingsSections::stored(*defaults), c.shown);
    }
}

TEST(StorageSummary, CountsAgreeWithTheirNouns) {
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    const struct {
        int dictations, recordings;
        qint64 bytes;
        const char* text;
    } cases[] = {
        {0, 0, 0, "0 dictations · 0 bytes of audio"},
        {1, 0, 1'500'000, "1 dictation · 1.5 MB of audio"},
        {12, 1, 2'000, "12 dictations · 1 recording · 2 kB of audio"},
        {1, 12, 0, "1 dictation · 12 recordings · 0 bytes of audio"},
        {1234, 0, 0, "1234 dictations · 0 bytes of audio"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(StorageSettingsBackend::summary(c.dictations, c.recordings, c.bytes), QString::fromUtf8(c.text));
}

TEST(InputVolumeWarningText, ShowsBelowHalfWithTheRoundedPercentage) {
    const struct {
        std::optional<float> volume;
        bool shown;
        long percent;
    } cases[] = {{0.5f, false, 50}, {0.498f, true, 50}, {0.2f, true, 20}, {0.004f, true, 0}, {std::nullopt, false, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(InputVolumeWarningBackend::shows(c.volume), c.shown);
        if (c.volume) {
            EXPECT_EQ(InputVolumeWarningBackend::percent(*c.volume), c.percent);
        }
    }
    EXPECT_EQ(InputVolumeWarningBackend::detail(0.4f),
              "Your computer records this microphone at 40%, so speech is quiet and harder to recognize. Raise Input "
              "volume in Sound settings to about 75%.");
}

TEST(CleanupCaption, WhiteSpaceCountsAsEmptyButNotAsTheDefault) {
    EXPECT_EQ(EverywhereCleanupBackend::caption(""),
              "Empty, so the default instructions apply. Reset to Default shows them.");
    EXPECT_EQ(EverywhereCleanupBackend::caption(" \n\t "), EverywhereCleanupBackend::caption(""));
    EXPECT_EQ(EverywhereCleanupBackend::caption(CleanupPrompt::defaultInstructions() + " "),
              "Default instructions used before any context’s instructions. Applies from the next dictation.");
}

class SettingsPages : public PageFixture {
public:
    std::unique_ptr<SettingsScene> show(const QString& section, QSize size = {760, 1300}) {
        defaults->set(SettingsSections::key, section);
        auto view =
            std::make_unique<SettingsScene>(QStringLiteral(QUILLORA_TEST_DATA "/settings/SettingsScene.qml"),
                                            QVariantMap{{"controller", QVariant::fromValue(controller.get())}}, size);
        EXPECT_TRUE(view->scene.ok()) << view->scene.errors().toStdString();
        view->settle();
        return view;
    }
    template <typename Backend>
    static Backend* backend(SettingsScene& view, const char* page) {
        return view.find(page)->property("backend").template value<Backend*>();
    }
    static void saveBoth(SettingsScene& view, const QString& name) {
        view.save(name);
        DesignState::setDark(true);
        view.scene.window()->setColor(QGuiApplication::palette().color(QPalette::Window));
        view.settle();
        view.save(name + "-dark");
        DesignState::setDark(false);
        view.scene.window()->setColor(QGuiApplication::palette().color(QPalette::Window));
        view.settle();
    }
};

TEST_F(SettingsPages, EverySectionShowsItsPageAndTheChoiceIsKept) {
    auto view = show("storage");
    EXPECT_TRUE(view->shown("storageSettings"));
    EXPECT_TRUE(view->shown("settingsHeader"));
    for (const char* section : {"general", "recording", "privacy", "storage", "advanced"}) {
        view->click(QStringLiteral("section-") + section);
        EXPECT_EQ(defaults->stringValue(SettingsSections::key), QString::fromUtf8(section));
        EXPECT_TRUE(view->shown(QString::fromUtf8(section) + "Settings")) << section;
        saveBoth(*view, QStringLiteral("SettingsView-") + section);
    }
    // A later Settings opens where this one was left.
    view.reset();
    auto again = show(*defaults->stringValue(SettingsSections::key));
    EXPECT_TRUE(again->shown("advancedSettings"));
    EXPECT_TRUE(again->warnings.isEmpty()) << again->warnings.join("\n").toStdString();
}

TEST_F(SettingsPages, ANarrowWindowDropsTheHeader) {
    auto view = show("general", {420, 500});
    view->scene.root()->setSize({420, 500});
    view->settle();
    EXPECT_FALSE(view->shown("settingsHeader"));
    EXPECT_TRUE(view->shown("settingsToolbarNarrow"));
    view->save("SettingsView-narrow");
    view->scene.window()->resize(760, 500);
    view->scene.root()->setSize({760, 500});
    view->settle();
    EXPECT_TRUE(view->shown("settingsHeader"));
    EXPECT_FALSE(view->shown("settingsToolbarNarrow"));
}

TEST_F(SettingsPages, GeneralShowsTheLoginErrorAndTheUpdateRowOnlyWithAChecker) {
    auto view = show("general");
    EXPECT_TRUE(view->shown("appearanceRow"));
    EXPECT_TRUE(view->shown("loginRow"));
    EXPECT_FALSE(view->shown("updatesRow"));
    EXPECT_EQ(view->find("loginRow")->property("detail").toString(), "Quillora starts in the tray, without a window.");

    // The switch asks; what it shows is what the controller settled on.
    view->click("loginSwitch");
    EXPECT_EQ(called, QStringList{"login on"});
    EXPECT_FALSE(view->find("loginSwitch")->property("checked").toBool());
    setState([](auto& s) {
        s.loginError = QStringLiteral("Couldn’t change this: The autostart folder is a file.");
        s.hasUpdates = true;
        s.automaticallyChecks = true;
    });
    view->settle();
    EXPECT_EQ(view->find("loginRow")->property("detail").toString(),
              "Couldn’t change this: The autostart folder is a file.");
    EXPECT_TRUE(view->shown("updatesRow"));
    EXPECT_TRUE(view->find("updatesSwitch")->property("checked").toBool());
    saveBoth(*view, "GeneralSettings-login-error");
    view->click("checkNow");
    EXPECT_EQ(called.last(), "checkForUpdates");
}

TEST_F(SettingsPages, StorageFollowsTheStoreAndShowsWhatDeleteAllKept) {
    auto view = show("storage");
    auto* page = backend<StorageSettingsBackend>(*view, "storageSettings");
    EXPECT_EQ(view->find("dictationsRow")->property("detail").toString(), "0 dictations · 0 bytes of audio");
    EXPECT_FALSE(view->find("exportAll")->isEnabled());
    EXPECT_FALSE(view->find("clearHistory")->isEnabled());
    saveBoth(*view, "StorageSettings-empty");

    // Two dictations; one has a folder where its recording belongs, which no deletion removes.
    const auto rows = dictations(2);
    insert(*history->store(), rows);
    QDir().mkpath(history->store()->audioURL(rows[0].id));
    writeFile(history->store()->audioURL(rows[1].id), QByteArray(2000, 'a'));
    history->refresh();
    history->recountStorage();
    view->settle();
    EXPECT_EQ(view->find("dictationsRow")->property("detail").toString(), "2 dictations · 2 kB of audio");
    EXPECT_TRUE(view->find("exportAll")->isEnabled());
    EXPECT_TRUE(view->find("clearHistory")->isEnabled());

    // An export running disables only Export; a dictation disables both.
    setState([](auto& s) { s.exporting = true; });
    view->settle();
    EXPECT_FALSE(view->find("exportAll")->isEnabled());
    EXPECT_TRUE(view->find("clearHistory")->isEnabled());
    setState([](auto& s) {
        s.exporting = false;
        s.dictationBusy = true;
    });
    view->settle();
    EXPECT_FALSE(view->find("clearHistory")->isEnabled());
    EXPECT_EQ(view->find("clearRow")->property("detail").toString(),
              "Available when Quillora finishes what it’s doing.");
    setState([](auto& s) { s.dictationBusy = false; });
    view->settle();

    // Cancel keeps everything.
    view->click("clearHistory");
    EXPECT_TRUE(page->confirmingClear());
    saveBoth(*view, "StorageSettings-confirm");
    view->click("clearCancel");
    EXPECT_FALSE(page->confirmingClear());
    EXPECT_TRUE(called.isEmpty());

    // No key deletes: Return and Enter cancel, and Tab never brings Delete All within a key's reach.
    const std::vector<std::vector<Qt::Key>> presses = {{Qt::Key_Return},
                                                       {Qt::Key_Enter},
                                                       {Qt::Key_Space},
                                                       {Qt::Key_Tab, Qt::Key_Space},
                                                       {Qt::Key_Tab, Qt::Key_Tab, Qt::Key_Space},
                                                       {Qt::Key_Tab, Qt::Key_Tab, Qt::Key_Return},
                                                       {Qt::Key_Backtab, Qt::Key_Space}};
    for (const auto& keys : presses) {
        SCOPED_TRACE(QKeySequence(keys.front()).toString().toStdString() + " and " + std::to_string(keys.size() - 1));
        view->click("clearHistory");
        ASSERT_TRUE(page->confirmingClear());
        for (const Qt::Key key : keys) QTest::keyClick(view->window(), key);
        view->settle();
        EXPECT_EQ(history->storedCount(), 2);
        if (keys.back() == Qt::Key_Return || keys.back() == Qt::Key_Enter) {
            EXPECT_FALSE(page->confirmingClear());
        }
        if (page->confirmingClear()) view->click("clearCancel");
        EXPECT_FALSE(page->confirmingClear());
    }
    EXPECT_TRUE(called.isEmpty()) << called.join(u' ').toStdString();

    // Delete All as the controller runs it: the store keeps the entry it could not free, and says so.
    clearing = [this] {
        const auto cleared = history->store()->clear();
        history->refresh();
        history->recountStorage();
        if (const auto message = clearingMessage(cleared)) history->setError(*message);
    };
    view->click("clearHistory");
    view->click("clearDeleteAll");
    EXPECT_EQ(history->storedCount(), 1);
    EXPECT_TRUE(view->shown("storageErrorMessage"));
    EXPECT_EQ(view->text("storageErrorMessage"), HistoryError::recordingsKept(1).errorDescription());
    EXPECT_EQ(view->find("dictationsRow")->property("detail").toString().left(13), "1 dictation ·");
    saveBoth(*view, "StorageSettings-kept");
    view->click("storageErrorOK");
    EXPECT_TRUE(history->error().isEmpty());
    EXPECT_FALSE(view->shown("storageErrorMessage"));
    EXPECT_TRUE(view->warnings.isEmpty()) << view->warnings.join("\n").toStdString();
}

TEST_F(SettingsPages, RecordingDescribesTheMicrophoneAndItsTest) {
    auto view = show("recording");
    auto* page = backend<RecordingSettingsBackend>(*view, "recordingSettings");
    EXPECT_EQ(page->microphoneDetail(), "Allow the microphone in Setup to record or test it.");
    EXPECT_TRUE(view->shown("microphoneOpenSetup"));
    EXPECT_FALSE(view->shown("microphonePicker"));
    EXPECT_FALSE(view->shown("microphoneTest"));
    saveBoth(*view, "RecordingSettings-no-microphone");

    permissions.setMicrophone(true);
    const Microphone desk{"desk", "Desk Microphone", false, 0.8f, true};
    const Microphone buds{"buds", "Ear Buds", true, 0.8f, true};
    const struct {
        const char* name;
        AudioDevices devices;
        std::optional<QString> chosen;
        const char* detail;
    } cases[] = {
        {"nothing connected", AudioDevices{{}, std::nullopt}, std::nullopt, "No microphone is connected."},
        {"the default", AudioDevices{{desk}, QString("desk")}, std::nullopt, "Records from Desk Microphone."},
        {"a Bluetooth default", AudioDevices{{buds}, QString("buds")}, std::nullopt,
         "Records from Ear Buds. Bluetooth microphones record in call quality, which is harder to recognize, and "
         "lower your headphones’ sound while you dictate. A built-in or wired microphone works better."},
        {"chosen and connected", AudioDevices{{desk, buds}, QString("buds")}, QString("desk"), ""},
        {"chosen but unplugged", AudioDevices{{desk}, QString("desk")}, QString("usb"),
         "The microphone you chose isn’t connected, so Quillora records from the system default, Desk Microphone."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        capture->setChosenMicrophone(c.chosen);
        listMicrophones(c.devices);
        EXPECT_EQ(page->microphoneDetail(), QString::fromUtf8(c.detail));
    }
    // The unplugged choice stays selected as "Not Connected".
    const QVariantList entries = page->microphones();
    EXPECT_EQ(entries.last().toMap().value("title"), "Not Connected");
    EXPECT_EQ(page->chosenIndex(), entries.size() - 1);
    view->settle();
    EXPECT_TRUE(view->shown("microphonePicker"));
    saveBoth(*view, "RecordingSettings-not-connected");

    // The open list reads in both modes: every entry, the current one in the accent among them.
    auto* picker = view->find("microphonePicker");
    auto* popup = picker->property("popup").value<QObject*>();
    ASSERT_NE(popup, nullptr);
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        DesignState::setDark(dark);
        view->scene.window()->setColor(QGuiApplication::palette().color(QPalette::Window));
        QMetaObject::invokeMethod(popup, "open");
        ASSERT_TRUE(QTest::qWaitFor([&] { return popup->property("opened").toBool(); }, 5000));
        view->settle();
        const QColor sheet = popup->property("background").value<QQuickItem*>()->property("color").value<QColor>();
        int rows = 0;
        int dividers = 0;
        std::vector<QQuickItem*> items{popup->property("contentItem").value<QQuickItem*>()};
        for (std::size_t i = 0; i < items.size(); ++i)
            for (QQuickItem* child : items[i]->childItems()) items.push_back(child);
        for (QQuickItem* row : items) {
            if (!row->property("divider").isValid() || !row->isVisible()) continue;
            if (row->property("divider").toBool()) {
                ++dividers;
                continue;
            }
            ++rows;
            const QString title = row->property("text").toString();
            const bool current = row->property("highlighted").toBool();
            EXPECT_EQ(current, title == entries.last().toMap().value("title").toString()) << title.toStdString();
            const QColor text = row->property("contentItem").value<QQuickItem*>()->property("color").value<QColor>();
            const QColor behind = current ? QuilloraDesign::shared()->accent() : sheet;
            EXPECT_GE(test::contrast(text, behind), 4.5) << title.toStdString();
        }
        EXPECT_EQ(rows + dividers, entries.size());
        EXPECT_EQ(dividers, 1);
        view->save(QStringLiteral("RecordingSettings-microphone-list") + (dark ? "-dark" : ""));
        QMetaObject::invokeMethod(popup, "close");
        ASSERT_TRUE(QTest::qWaitFor([&] { return !popup->property("visible").toBool(); }, 5000));
    }
    DesignState::setDark(false);
    view->scene.window()->setColor(QGuiApplication::palette().color(QPalette::Window));

    // During a dictation the picker and the test wait; a low volume warns.
    listMicrophones(AudioDevices{{Microphone{"desk", "Desk Microphone", false, 0.3f, true}}, QString("desk")});
    capture->setChosenMicrophone(std::nullopt);
    setState([](auto& s) { s.dictationBusy = true; });
    view->settle();
    EXPECT_FALSE(view->find("microphonePicker")->isEnabled());
    EXPECT_FALSE(view->find("microphoneTest")->isEnabled());
    EXPECT_TRUE(view->shown("inputVolumeWarning"));
    EXPECT_TRUE(view->find("inputVolumeWarning")->property("detail").toString().contains(" at 30%,"));
    saveBoth(*view, "RecordingSettings-low-volume");
    setState([](auto& s) { s.dictationBusy = false; });
    view->settle();
    view->click("microphoneTest");
    EXPECT_EQ(called, QStringList{"toggleMicrophoneTest"});

    // Numbers as digits: stored, then handed on; a new page reads it back.
    EXPECT_TRUE(page->numbersAsDigits());
    view->click("numbersSwitch");
    EXPECT_EQ(defaults->value(SpokenNumber::settingKey), QVariant(false));
    EXPECT_EQ(called.last(), "numbers off");
    RecordingSettingsBackend again;
    again.setDefaults(defaults.get());
    EXPECT_FALSE(again.numbersAsDigits());
    EXPECT_TRUE(view->warnings.isEmpty()) << view->warnings.join("\n").toStdString();
}

TEST_F(SettingsPages, AdvancedFollowsTheCalibrationAndTheModels) {
    listMicrophones(AudioDevices{{Microphone{"desk", "Desk Microphone", false, 0.8f, true}}, QString("desk")});
    auto view = show("advanced", {760, 1200});
    auto* page = backend<AdvancedSettingsBackend>(*view, "advancedSettings");
    EXPECT_EQ(page->calibrationDetail(), "Allow the microphone in Setup to calibrate.");
    EXPECT_FALSE(view->find("calibrate")->isEnabled());
    check->setCalibrationNote(QStringLiteral("Voice calibration saved for this microphone."));
    EXPECT_EQ(page->calibrationDetail(), "Allow the microphone in Setup to calibrate.") << "the denial comes first";

    permissions.setMicrophone(true);
    EXPECT_EQ(page->calibrationDetail(), "Voice calibration saved for this microphone.");
    check->setCalibrationNote(std::nullopt);
    EXPECT_EQ(page->calibrationDetail(), "Automatic. Optional: 3 seconds of quiet, then 15 seconds of speaking.");
    view->settle();
    EXPECT_FALSE(view->shown("calibrationReset"));
    EXPECT_TRUE(view->find("calibrate")->isEnabled());

    VoiceCalibrations(*defaults).save(VoiceCalibration{-60, -50, -10, 90, 200}, "desk");
    capture->refreshMicrophones();
    setState([](auto& s) { s.otherWork = true; });
    view->settle();
    EXPECT_EQ(page->calibrationDetail(), "Calibrated for this microphone");
    EXPECT_TRUE(view->shown("calibrationReset"));
    EXPECT_FALSE(view->find("calibrationReset")->isEnabled());
    EXPECT_FALSE(view->find("calibrate")->isEnabled());
    setState([](auto& s) { s.otherWork = false; });

    EXPECT_EQ(page->speechDetail(), "Recognizes 30 languages · " + speech->status());
    EXPECT_FALSE(view->shown("armenianSection"));
    languages.setLanguages({Language::english, Language(QStringLiteral("hy"))});
    view->settle();
    EXPECT_TRUE(view->shown("armenianSection"));
    EXPECT_FLOAT_EQ(page->calibrationTotal(), 15);
    saveBoth(*view, "AdvancedSettings-calibrated");
    view->click("speechShowInFiles");
    EXPECT_EQ(called.last(), "reveal " + speech->files()->directory());
    EXPECT_FALSE(view->shown("revealErrorMessage"));
    // A reveal that nothing could show is said on the page until dismissed.
    revealFailure = DBusFileManager::noFileManager;
    view->click("speechShowInFiles");
    view->settle();
    EXPECT_TRUE(view->shown("revealErrorMessage"));
    EXPECT_EQ(view->text("revealErrorMessage"), DBusFileManager::noFileManager);
    saveBoth(*view, "AdvancedSettings-reveal-failed");
    view->click("revealErrorOK");
    EXPECT_TRUE(controller->revealError().isEmpty());
    EXPECT_FALSE(view->shown("revealErrorMessage"));
    revealFailure.reset();

    // The sliders write the capture model as they move.
    capture->setMotionIntensity(1.7);
    view->settle();
    EXPECT_DOUBLE_EQ(view->find("motionScale")->property("value").toDouble(), 1.7);

    view->click("showAcknowledgements");
    EXPECT_TRUE(page->property("showingAcknowledgements").toBool());
    saveBoth(*view, "AdvancedSettings-acknowledgements");
    EXPECT_TRUE(view->warnings.isEmpty()) << view->warnings.join("\n").toStdString();
}

TEST_F(SettingsPages, CleanupOffersTheEditorOnlyForTheLocalModel) {
    languages.setLanguages({Language::english, Language(QStringLiteral("de"))});
    SettingsScene view(QStringLiteral(QUILLORA_TEST_DATA "/settings/CleanupScene.qml"),
                       {{"settings", QVariant::fromValue(everywhere.get())},
                        {"privacy", QVariant::fromValue(privacy.get())},
                        {"languages", QVariant::fromValue(&languages)}},
                       {720, 420});
    ASSERT_TRUE(view.scene.ok()) << view.scene.errors().toStdString();
    view.settle();
    auto* section = view.find("cleanup")->property("backend").value<EverywhereCleanupBackend*>();
    EXPECT_EQ(section->detail(), detail(everywhere->cleanup(), languages.languages()));
    EXPECT_FALSE(view.shown("instructionsEditor"));
    view.save("EverywhereCleanup-simple");

    // Choosing the local model grants it and shows the default instructions.
    section->setCleanup("localModel");
    view.settle();
    EXPECT_TRUE(privacy->grants().value(Grant::languageModel));
    EXPECT_TRUE(view.shown("instructionsEditor"));
    EXPECT_EQ(view.find("instructionsText")->property("text").toString(), CleanupPrompt::defaultInstructions());
    EXPECT_FALSE(view.find("resetInstructions")->isEnabled());
    EXPECT_EQ(section->detail(), detail(CleanupStrategy::localModel, languages.languages()));
    view.save("EverywhereCleanup-editor");
    DesignState::setDark(true);
    view.scene.window()->setColor(QGuiApplication::palette().color(QPalette::Window));
    view.settle();
    view.save("EverywhereCleanup-editor-dark");
    DesignState::setDark(false);
    view.scene.window()->setColor(QGuiApplication::palette().color(QPalette::Window));

    // Emptied: the caption says the defaults apply, and Reset brings them back.
    view.find("instructionsText")->setProperty("text", " \n ");
    view.settle();
    EXPECT_EQ(everywhere->instructions(), " \n ");
    EXPECT_EQ(view.text("instructionsCaption"), EverywhereCleanupBackend::caption(""));
    EXPECT_TRUE(view.find("resetInstructions")->isEnabled());
    view.click("resetInstructions");
    EXPECT_EQ(everywhere->instructions(), CleanupPrompt::defaultInstructions());
    EXPECT_FALSE(view.find("resetInstructions")->isEnabled());

    // The grant withdrawn elsewhere: the row that allows it again.
    privacy->setGrant(Grant::languageModel, false);
    view.settle();
    EXPECT_TRUE(view.shown("cleanupNotAllowedRow"));
    EXPECT_FALSE(view.shown("instructionsEditor"));
    EXPECT_EQ(view.find("cleanupNotAllowedRow")->property("detail").toString(),
              "Not allowed in Settings → Privacy & Resources, so dictations are cleaned up with Simple.");
    view.save("EverywhereCleanup-not-allowed");
    view.click("cleanupAllow");
    EXPECT_TRUE(privacy->grants().value(Grant::languageModel));
    EXPECT_TRUE(view.shown("instructionsEditor"));

    // Off keeps the instructions for later.
    everywhere->setInstructions("Keep it short.");
    section->setCleanup("off");
    view.settle();
    EXPECT_FALSE(view.shown("instructionsEditor"));
    EXPECT_EQ(everywhere->instructions(), "Keep it short.");
    EXPECT_TRUE(view.warnings.isEmpty()) << view.warnings.join("\n").toStdString();
}

// The warning and the microphone row over a real sound server.
class RecordingOnTheSoundServer : public PulseSuite {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(PulseSuite::SetUp());
        capture = std::make_unique<CaptureModel>(*defaults, AudioSystem::create(), UptimeClock());
        capture->watchMicrophones();
        check = std::make_unique<MicrophoneCheck>(*capture, UptimeClock());
        permissions.setMicrophone(true);
        PageController::Parts parts;
        parts.permissions = &permissions;
        parts.capture = capture.get();
        parts.microphoneCheck = check.get();
        parts.defaults = defaults.get();
        controller = std::make_unique<PageController>(parts, PageController::Actions{});
    }
    void TearDown() override {
        await(capture->recorder().stop());
        controller.reset();
        check.reset();
        capture.reset();
    }
    void choose(const char* source) {
        capture->setChosenMicrophone(QString::fromUtf8(source));
        ASSERT_TRUE(eventually([&] { return !capture->chosenMissing(); }));
    }

    std::unique_ptr<Defaults> defaults = Defaults::inMemory();
    PermissionState permissions;
    std::unique_ptr<CaptureModel> capture;
    std::unique_ptr<MicrophoneCheck> check;
    std::unique_ptr<PageController> controller;
};

TEST_F(RecordingOnTheSoundServer, TheSourceVolumeDecidesTheWarning) {
    choose(PulseFixture::quietSource);
    InputVolumeWarningBackend warning;
    warning.setCapture(capture.get());
    ASSERT_TRUE(pulse->pactl({"set-source-volume", PulseFixture::quietSource, "40%"}));
    ASSERT_TRUE(eventually([&] { return warning.shown(); }));
    EXPECT_TRUE(warning.detail().contains(" at 40%,")) << warning.detail().toStdString();
    ASSERT_TRUE(pulse->pactl({"set-source-volume", PulseFixture::quietSource, "50%"}));
    EXPECT_TRUE(eventually([&] { return !warning.shown(); }));
}

TEST_F(RecordingOnTheSoundServer, ATestOnASilentPipeLeavesTheStallNote) {
    choose(PulseFixture::speechSource);
    RecordingSettingsBackend page;
    page.setController(controller.get());
    page.setAppState(controller->appState());
    page.setCapture(capture.get());
    page.setMicrophoneCheck(check.get());
    check->startTest();
    ASSERT_TRUE(eventually([&] { return page.testing(); }));
    EXPECT_EQ(page.microphoneDetail(), "Speak to see the level. The test stops after 30 seconds.");
    EXPECT_EQ(page.testButton(), "Stop Test");
    // Nobody writes into the pipe: after 2 s without audio the test ends with its note.
    ASSERT_TRUE(eventually([&] { return !page.testing(); }, 10000));
    EXPECT_EQ(page.microphoneDetail(), QString::fromUtf8(MicrophoneCheck::stalledText));
    EXPECT_TRUE(eventually([&] { return !check->closing(); }));
}

}  // namespace
}  // namespace quillora::test
