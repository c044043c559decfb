#include "app/pages/wired_pages_fixture.h"

namespace quillora::test {
namespace {

class SetupWired : public WiredPages {
protected:
    SetupWired() { data = QStringLiteral(QUILLORA_TEST_DATA); }
};

TEST_F(SetupWired, SetupLeadsTheRealControllerToAFirstDictation) {
    speech.install(AppPaths::support());
    build();
    auto& view = showSetup();
    EXPECT_EQ(view.text("pageHeadingTitle"), "Almost ready");
    EXPECT_EQ(view.find("accessibilityRow")->property("done"), QVariant(false));
    EXPECT_EQ(view.find("microphoneRow")->property("done"), QVariant(true));
    EXPECT_TRUE(view.find("modelButton")->isEnabled());
    saveBoth(view, QStringLiteral("setup"), QStringLiteral("Setup-not-ready"));

    // "Check Again" reads the desktop's answer through the controller.
    desktop.accessibility = true;
    view.click("accessibilityCheckAgain");
    EXPECT_TRUE(controller->permissions().accessibility());
    EXPECT_EQ(view.find("accessibilityRow")->property("done"), QVariant(true));

    // The model button prepares the controller's speech model; while it works nothing else may.
    view.click("modelButton");
    EXPECT_TRUE(controller->models().speech().busy() || controller->models().speech().ready());
    if (controller->models().speech().busy()) {
        EXPECT_FALSE(controller->pageController()->appState()->canPrepareModel());
        EXPECT_TRUE(controller->pageController()->appState()->otherWork());
    }
    ASSERT_TRUE(becomes(view, [&] { return view.text("pageHeadingTitle") == "Ready to dictate"; }));
    EXPECT_TRUE(view.shown("modelReadyText"));
    EXPECT_TRUE(controller->pageController()->appState()->canPrepareModel());
    EXPECT_FALSE(controller->pageController()->appState()->otherWork());

    // Setup in front of an active application opens practice; leaving Setup closes it.
    EXPECT_FALSE(controller->dictationModel().practice().running());
    controller->navigation().setSection(MainSection::setup);
    controller->navigation().setWindowOpen(true);
    controller->setActive(true);
    ASSERT_TRUE(becomes(view, [&] { return controller->dictationModel().practice().running(); }));
    EXPECT_TRUE(controller->pageController()->appState()->setupInFront());
    EXPECT_DOUBLE_EQ(view.find("practiceSection")->opacity(), 1.0);
    saveBoth(view, QStringLiteral("setup"), QStringLiteral("Setup-ready"));
    controller->navigation().setSection(MainSection::settings);
    view.settle();
    EXPECT_FALSE(controller->pageController()->appState()->setupInFront());
    EXPECT_FALSE(controller->dictationModel().practice().running());
    EXPECT_TRUE(view.warnings.isEmpty()) << view.warnings.join("\n").toStdString();
}

TEST_F(SetupWired, ADictationUnderWayDisablesWhatItMust) {
    build();
    makeReady();
    auto& setup = showSetup();
    auto& storage = showSettings(QStringLiteral("storage"));
    auto* store = controller->historyModel().store();
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->create(QUuid::createUuid(), HistoryKind::dictation).has_value());
    ASSERT_TRUE(store->save().has_value());
    controller->historyModel().refresh();
    storage.settle();
    ASSERT_TRUE(storage.find("clearHistory")->isEnabled());
    auto& recording = showSettings(QStringLiteral("recording"));
    ASSERT_TRUE(recording.find("microphoneTest")->isEnabled());
    ASSERT_TRUE(recording.find("shortcutChange")->isEnabled());

    startDictation();
    EXPECT_TRUE(becomes(storage, [&] { return !storage.find("clearHistory")->isEnabled(); }));
    recording.settle();
    EXPECT_FALSE(recording.find("microphoneTest")->isEnabled());
    EXPECT_FALSE(recording.find("shortcutChange")->isEnabled());
    EXPECT_TRUE(controller->pageController()->appState()->dictationBusy());
    EXPECT_FALSE(controller->pageController()->appState()->canPrepareModel());
    saveBoth(storage, QStringLiteral("settings"), QStringLiteral("StorageSettings-dictating"));
    setup.settle();
    saveBoth(setup, QStringLiteral("setup"), QStringLiteral("Setup-dictating"));

    controller->dictationCommands().cancel(DictationNote::Reason::Kind::cancelled);
    EXPECT_TRUE(becomes(storage, [&] { return storage.find("clearHistory")->isEnabled(); }));
    recording.settle();
    EXPECT_TRUE(recording.find("microphoneTest")->isEnabled());
    EXPECT_TRUE(recording.find("shortcutChange")->isEnabled());
    EXPECT_FALSE(controller->pageController()->appState()->dictationBusy());
}

}  // namespace
}  // namespace quillora::test
