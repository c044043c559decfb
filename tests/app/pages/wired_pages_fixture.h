#pragma once

#include "app/capture/capture_model.h"
#include "app/controller/action_fixtures.h"
#include "app/controller/controller_fixture.h"
#include "app/controller/file_manager.h"
#include "app/flow/dictation_model.h"
#include "app/pages/contexts/contexts_page_fixture.h"
#include "app/pages/page_controller.h"
#include "app/pages/settings/settings_section.h"
#include "app/pages/settings/settings_view_support.h"
#include "support/pulse_suite.h"

#include <QLocale>

namespace quillora::test {

// The desktop's file manager, noting what it was asked to show.
class RevealedFiles final : public FileManager {
public:
    QStringList shown;
    void reveal(const QString& path, Failed) override { shown << path; }
};

// The pages over the real application controller, as the main window gives them: its one
// `PageController` for Setup and Settings, its Contexts and Learning backends. The microphone is a
// private sound server's, so that a dictation can really start.
class WiredPages : public WithSuitePulse<ControllerFixture> {
protected:
    void SetUp() override {
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        ASSERT_NO_FATAL_FAILURE(WithSuitePulse::SetUp());
    }
    void TearDown() override {
        scenes.clear();
        pageScenes.clear();
        ControllerFixture::TearDown();
    }

    // A controller whose services run, with the panels and file manager the test reads.
    AppController& build() {
        auto made = parts();
        made.panels = panels;
        made.fileManager = files;
        return startedWith(std::move(made), Opens::noted);
    }

    // Everything a dictation needs: both permissions, the model loaded.
    void makeReady() {
        desktop.accessibility = true;
        speech.install(AppPaths::support());
        ASSERT_TRUE(prepared());
        controller->setupCommands().refreshPermissions();
        ASSERT_EQ(controller->dictationModel().session().state(), DictationState::ready);
    }

    // A dictation under way, as a press starts it.
    void startDictation() {
        controller->dictationCommands().beginRecording();
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return controller->dictationModel().session().state() == DictationState::recording; }, 10000));
    }

    SettingsScene& showSetup() { return shown(data + QStringLiteral("/setup/SetupScene.qml"), {760, 1900}); }
    SettingsScene& showSettings(const QString& section) {
        defaults->set(SettingsSections::key, section);
        return shown(data + QStringLiteral("/settings/SettingsScene.qml"), {760, 1300});
    }
    PageScene& showPage(const QString& file, QObject* backend, QSize size) {
        pageScenes.push_back(std::make_unique<PageScene>(data + QStringLiteral("/contexts/") + file, backend, size));
        PageScene& scene = *pageScenes.back();
        EXPECT_TRUE(scene.scene.ok()) << scene.scene.errors().toStdString();
        scene.settle();
        return scene;
    }

    // Light, then dark, under `test-screens/<page>-wired/`.
    static void saveBoth(SettingsScene& view, const QString& page, const QString& name) {
        view.scene.save(page + QStringLiteral("-wired"), name);
        DesignState::setDark(true);
        view.scene.window()->setColor(QGuiApplication::palette().color(QPalette::Window));
        view.settle();
        view.scene.save(page + QStringLiteral("-wired"), name + QStringLiteral("-dark"));
        DesignState::setDark(false);
        view.scene.window()->setColor(QGuiApplication::palette().color(QPalette::Window));
        view.settle();
    }

    // Waits for the views to catch up with a change made outside them.
    static bool becomes(SettingsScene& view, const std::function<bool()>& condition) {
        return QTest::qWaitFor(
            [&] {
                view.settle();
                return condition();
            },
            10000);
    }

    // The tests' data folder, which each test file names.
    QString data;
    std::shared_ptr<ScriptedPanels> panels = std::make_shared<ScriptedPanels>();
    std::shared_ptr<RevealedFiles> files = std::make_shared<RevealedFiles>();
    std::vector<std::unique_ptr<SettingsScene>> scenes;
    std::vector<std::unique_ptr<PageScene>> pageScenes;

private:
    SettingsScene& shown(const QString& path, QSize size) {
        scenes.push_back(std::make_unique<SettingsScene>(
            path, QVariantMap{{"controller", QVariant::fromValue(controller->pageController())}}, size));
        SettingsScene& scene = *scenes.back();
        EXPECT_TRUE(scene.scene.ok()) << scene.scene.errors().toStdString();
        scene.settle();
        return scene;
    }
};

}  // namespace quillora::test
