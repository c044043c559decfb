#include "app/models/appearance_settings.h"
#include "app/models/update_checking.h"
#include "app/pages/wired_pages_fixture.h"
#include "kit/history/history_store.h"
#include "support/test_files.h"

#include <QFileInfo>

namespace quillora::test {
namespace {

// The edition's updater, which no test can reach: it notes what it was asked.
class NotedUpdates final : public UpdateChecking {
public:
    bool automatic = true;
    int checks = 0;
    [[nodiscard]] bool automaticallyChecks() const override { return automatic; }
    void setAutomaticallyChecks(bool on) override { automatic = on; }
    void checkForUpdates() override { ++checks; }
};

class SettingsWired : public WiredPages {
protected:
    SettingsWired() { data = QStringLiteral(QUILLORA_TEST_DATA); }
};

TEST_F(SettingsWired, EverySectionShowsTheControllersModels) {
    build();
    auto& view = showSettings(QStringLiteral("general"));
    for (const char* section : {"general", "recording", "privacy", "storage", "advanced"}) {
        view.click(QStringLiteral("section-") + section);
        EXPECT_TRUE(view.shown(QString::fromUtf8(section) + "Settings")) << section;
        saveBoth(view, QStringLiteral("settings"), QStringLiteral("SettingsView-") + section);
    }
    EXPECT_TRUE(view.warnings.isEmpty()) << view.warnings.join("\n").toStdString();
}

TEST_F(SettingsWired, GeneralChangesTheLoginItemAppearanceAndUpdates) {
    auto updates = std::make_shared<NotedUpdates>();
    auto made = parts();
    made.panels = panels;
    made.fileManager = files;
    AppController::settle(*defaults, folder.filePath(QStringLiteral("root")));
    controller = std::make_unique<AppController>(*defaults, std::move(made), folder.filePath(QStringLiteral("root")));
    // The shell installs the updater before the services start.
    controller->updates = updates;
    controller->startServices();
    auto& view = showSettings(QStringLiteral("general"));

    view.click("loginSwitch");
    const QString entry = folder.filePath(QStringLiteral("autostart/app.travun.quillora.Quillora.desktop"));
    EXPECT_TRUE(QFileInfo::exists(entry));
    EXPECT_TRUE(controller->loginCommands().loginEnabled());
    EXPECT_TRUE(view.find("loginSwitch")->property("checked").toBool());
    view.click("loginSwitch");
    EXPECT_FALSE(QFileInfo::exists(entry));
    EXPECT_FALSE(view.find("loginSwitch")->property("checked").toBool());
    // A file where the autostart folder belongs: the row says why nothing changed.
    ASSERT_TRUE(QDir(folder.filePath(QStringLiteral("autostart"))).removeRecursively());
    writeFile(folder.filePath(QStringLiteral("autostart")), "not a folder");
    view.click("loginSwitch");
    EXPECT_FALSE(view.find("loginSwitch")->property("checked").toBool());
    EXPECT_TRUE(view.find("loginRow")->property("detail").toString().startsWith("Couldn’t change this: "));

    auto* picker = view.find("appearancePicker");
    ASSERT_TRUE(picker);
    const QVariantList choices = picker->property("model").toList();
    int dark = -1;
    for (int i = 0; i < choices.size(); ++i)
        if (choices[i].toMap().value("value") == "dark") dark = i;
    ASSERT_GE(dark, 0);
    picker->setProperty("currentIndex", dark);
    QMetaObject::invokeMethod(picker, "activated", Q_ARG(int, dark));
    view.settle();
    EXPECT_EQ(controller->appearance().rawAppearance(), "dark");
    EXPECT_EQ(controller->pageController()->appState()->appearance(), "dark");
    EXPECT_EQ(picker->property("currentIndex").toInt(), dark);

    EXPECT_TRUE(view.shown("updatesRow"));
    EXPECT_TRUE(view.find("updatesSwitch")->property("checked").toBool());
    view.click("updatesSwitch");
    EXPECT_FALSE(updates->automatic);
    EXPECT_FALSE(view.find("updatesSwitch")->property("checked").toBool());
    view.click("checkNow");
    EXPECT_EQ(updates->checks, 1);
    saveBoth(view, QStringLiteral("settings"), QStringLiteral("GeneralSettings-login-error"));
    EXPECT_TRUE(view.warnings.isEmpty()) << view.warnings.join("\n").toStdString();
}

TEST_F(SettingsWired, WithoutAnUpdaterNoUpdateRowShows) {
    build();
    auto& view = showSettings(QStringLiteral("general"));
    EXPECT_FALSE(controller->pageController()->appState()->hasUpdates());
    EXPECT_FALSE(view.shown("updatesRow"));
}

TEST_F(SettingsWired, StorageExportsAndDeletesThroughTheController) {
    build();
    auto* store = controller->historyModel().store();
    ASSERT_TRUE(store);
    QList<QUuid> ids;
    for (int i = 0; i < 2; ++i) {
        auto created = store->create(QUuid::createUuid(), HistoryKind::dictation);
        ASSERT_TRUE(created.has_value());
        (*created)->setTranscript(QStringLiteral("Dictation %1").arg(i));
        (*created)->setState(DictationStatus::pasteSent);
        ids << (*created)->id();
    }
    ASSERT_TRUE(store->save().has_value());
    // A folder in place of one recording: no deletion removes it, so its entry stays.
    ASSERT_TRUE(QDir().mkpath(store->audioURL(ids[0])));
    controller->historyModel().refresh();
    controller->historyModel().recountStorage();
    auto& view = showSettings(QStringLiteral("storage"));
    EXPECT_TRUE(view.find("dictationsRow")->property("detail").toString().startsWith("2 dictations · "));

    // Export asks for a folder, writes the history there and shows it in the file manager.
    TempFolder target;
    panels->openAnswers.push_back(QList<QUrl>{QUrl::fromLocalFile(target.path())});
    view.click("exportAll");
    ASSERT_EQ(panels->opens.size(), 1u);
    EXPECT_EQ(panels->opens[0].prompt, "Export");
    ASSERT_TRUE(becomes(view, [&] { return !controller->exporting() && !files->shown.isEmpty(); }));
    EXPECT_TRUE(QFileInfo::exists(target.filePath("history.json")));
    EXPECT_EQ(files->shown, QStringList{target.filePath("history.json")});

    view.click("clearHistory");
    view.click("clearDeleteAll");
    EXPECT_EQ(controller->historyModel().storedCount(), 1);
    ASSERT_EQ(controller->historyModel().entries().size(), 1u);
    EXPECT_EQ(controller->historyModel().entries().front()->id(), ids[0]);
    EXPECT_TRUE(view.shown("storageErrorMessage"));
    EXPECT_EQ(view.text("storageErrorMessage"), HistoryError::recordingsKept(1).errorDescription());
    EXPECT_TRUE(view.find("dictationsRow")->property("detail").toString().startsWith("1 dictation · "));
    saveBoth(view, QStringLiteral("settings"), QStringLiteral("StorageSettings-kept"));
    view.click("storageErrorOK");
    EXPECT_TRUE(controller->historyModel().error().isEmpty());

    // "Show Dictations" opens the Dictations page with nothing selected.
    view.click("showDictations");
    ASSERT_FALSE(opened.empty());
    EXPECT_EQ(opened.back(), Destination::dictations());
    EXPECT_TRUE(view.warnings.isEmpty()) << view.warnings.join("\n").toStdString();
}

TEST_F(SettingsWired, RecordingHandsTheNumbersChoiceToTheEngine) {
    build();
    makeReady();
    auto& view = showSettings(QStringLiteral("recording"));
    const bool before = view.find("numbersSwitch")->property("checked").toBool();
    view.click("numbersSwitch");
    EXPECT_TRUE(QTest::qWaitFor([&] { return engine->numbersAsDigits == !before; }, 10000));
    EXPECT_EQ(view.find("numbersSwitch")->property("checked").toBool(), !before);

    // The level test runs on the controller's microphone check.
    view.click("microphoneTest");
    EXPECT_EQ(controller->captureModel().activity().kind(), CaptureActivity::Kind::microphoneTest);
    EXPECT_TRUE(controller->pageController()->appState()->otherWork());
    saveBoth(view, QStringLiteral("settings"), QStringLiteral("RecordingSettings-testing"));
    view.click("microphoneTest");
    EXPECT_TRUE(QTest::qWaitFor([&] { return !controller->pageController()->appState()->otherWork(); }, 10000));
    EXPECT_TRUE(view.warnings.isEmpty()) << view.warnings.join("\n").toStdString();
}

}  // namespace
}  // namespace quillora::test
