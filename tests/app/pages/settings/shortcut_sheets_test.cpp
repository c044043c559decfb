#include "app/pages/settings/shortcut_control_backend.h"
#include "desktop/x11/x11_running_applications.h"
#include "foundation/defaults.h"
#include "kit/models/model_test_files.h"
#include "settings_view_support.h"
#include "support/async_test.h"

#include <gtest/gtest.h>

namespace quillora {
namespace {

// Running applications as a window manager would list them: one editor that quits after a
// number of the apply task's polls, or never.
class SlowApplications : public ShortcutApplications {
public:
    explicit SlowApplications(int quitsAfterPolls) : m_quitsAfterPolls(quitsAfterPolls) {}
    std::vector<ShortcutApplication> running() override { return {m_editor}; }
    bool requestQuit(const ShortcutApplication&) override {
        m_quitRequested = true;
        return true;
    }
    bool isTerminated(const ShortcutApplication&) override {
        return m_quitRequested && m_quitsAfterPolls >= 0 && ++m_polls >= m_quitsAfterPolls;
    }

private:
    ShortcutApplication m_editor{std::make_shared<ShortcutApplication::Handle>(), 4242, QStringLiteral("Editor")};
    int m_quitsAfterPolls;
    int m_polls = 0;
    bool m_quitRequested = false;
};

class ShortcutSheets : public ::testing::Test {
protected:
    std::unique_ptr<Defaults> defaults = Defaults::inMemory();
    std::unique_ptr<ShortcutSettings> settings;

    ShortcutSettings& make(std::shared_ptr<ShortcutApplications> applications, UptimeClock clock = UptimeClock()) {
        settings = std::make_unique<ShortcutSettings>(
            *defaults, ShortcutKeyboard::live(),
            ShortcutSettings::Services{QString(), [] { return true; }, std::move(applications), clock});
        return *settings;
    }
    static ShortcutControlBackend* backend(test::SettingsScene& view) {
        return view.find("control")->property("backend").value<ShortcutControlBackend*>();
    }
    static Capabilities capabilities(bool accessibility, bool needsAccessibility, bool registered) {
        Capabilities c;
        c.permissions = {true, accessibility};
        c.shortcutNeedsAccessibility = needsAccessibility;
        c.shortcutRegistered = registered;
        return c;
    }
};

TEST_F(ShortcutSheets, TheSummaryFollowsItsRulesInOrder) {
    auto& s = make(std::make_shared<X11RunningApplications>(QString()));
    const struct {
        DictationTriggerMode mode;
        Capabilities capabilities;
        const char* summary;
    } cases[] = {
        {DictationTriggerMode::hold, capabilities(false, true, false),
         "Needs Accessibility, because it has no regular key or uses Fn. Allow it, or change the shortcut."},
        {DictationTriggerMode::hold, capabilities(true, false, false), "Unavailable. Another app may be using it."},
        {DictationTriggerMode::hold, capabilities(true, false, true), "Hold to dictate, release to paste."},
        {DictationTriggerMode::toggle, capabilities(false, false, true),
         "Press to start, press again to copy. Esc cancels. Allow Accessibility to paste instead."},
        {DictationTriggerMode::both, capabilities(true, false, true),
         "Hold to dictate and release to paste, or tap to start and press again to paste."},
    };
    for (const auto& c : cases) {
        s.setMode(c.mode);
        EXPECT_EQ(shortcutSummary(s, c.capabilities), QString::fromUtf8(c.summary));
    }
    s.beginCapture();
    EXPECT_EQ(shortcutSummary(s, capabilities(true, false, false)),
              "Press your shortcut, then release. Escape cancels.");
    s.cancelCapture();
    EXPECT_EQ(s.status(), "Shortcut unchanged.");
}

TEST_F(ShortcutSheets, TheControlRecordsRetriesAndCancels) {
    auto& s = make(std::make_shared<X11RunningApplications>(QString()));
    test::SettingsScene view(QStringLiteral(QUILLORA_TEST_DATA "/settings/ShortcutControlScene.qml"),
                             {{"settings", QVariant::fromValue(&s)}}, {640, 460});
    ASSERT_TRUE(view.scene.ok()) << view.scene.errors().toStdString();
    backend(view)->setCapabilities(capabilities(true, false, false));
    view.settle();
    EXPECT_TRUE(view.shown("shortcutTryAgain"));
    EXPECT_TRUE(view.shown("shortcutKeys"));
    EXPECT_EQ(view.text("settingRowDetail"), "Unavailable. Another app may be using it.");
    view.save("ShortcutControl-unregistered");

    backend(view)->setCanChange(false);
    view.settle();
    EXPECT_FALSE(view.find("shortcutChange")->isEnabled());
    EXPECT_TRUE(view.find("shortcutTryAgain")->isEnabled());
    backend(view)->setCanChange(true);
    view.settle();

    view.click("shortcutChange");
    EXPECT_TRUE(s.capturing());
    EXPECT_TRUE(view.shown("shortcutRecording"));
    EXPECT_FALSE(view.shown("shortcutTryAgain"));
    EXPECT_EQ(view.text("settingRowDetail"), "Press your shortcut, then release. Escape cancels.");
    view.save("ShortcutControl-recording");
    view.click("shortcutCancelCapture");
    EXPECT_FALSE(s.capturing());
    EXPECT_EQ(s.status(), "Shortcut unchanged.");

    // Leaving the page ends a recording.
    s.beginCapture();
    view.find("control")->setVisible(false);
    view.settle();
    EXPECT_FALSE(s.capturing());
    EXPECT_TRUE(view.warnings.isEmpty()) << view.warnings.join("\n").toStdString();
}

TEST_F(ShortcutSheets, TheBlockedSheetAnswersEscapeAndReturn) {
    auto& s = make(std::make_shared<X11RunningApplications>(QString()));
    test::SettingsScene view(QStringLiteral(QUILLORA_TEST_DATA "/settings/ShortcutControlScene.qml"),
                             {{"settings", QVariant::fromValue(&s)}}, {640, 460});
    ASSERT_TRUE(view.scene.ok()) << view.scene.errors().toStdString();
    int asked = 0;
    backend(view)->requestAccessibility = [&] { ++asked; };
    s.refresh(false);
    const ShortcutBinding rightAlt(std::uint16_t(61), ShortcutModifiers::option());
    s.propose(rightAlt, QUuid::createUuid());
    view.settle();
    ASSERT_EQ(backend(view)->sheet(), "blocked");
    EXPECT_TRUE(view.shown("blockedAllow"));
    EXPECT_EQ(view.text("blockedTitle"), s.proposal()->title);
    EXPECT_EQ(view.text("blockedExplanation"), s.proposal()->explanation);
    view.save("ShortcutBlockedView-needsAccessibility");
    QTest::keyClick(view.scene.window(), Qt::Key_Return);
    view.settle();
    EXPECT_EQ(asked, 1);
    QTest::keyClick(view.scene.window(), Qt::Key_Escape);
    view.settle();
    EXPECT_FALSE(s.proposal());
    EXPECT_EQ(s.status(), "Shortcut unchanged.");

    // Fn alone can never be a shortcut: Return chooses another.
    s.propose(ShortcutBinding::functionAlone, QUuid::createUuid());
    view.settle();
    EXPECT_EQ(backend(view)->blocker(), "unsupported");
    EXPECT_FALSE(view.shown("blockedAllow"));
    view.save("ShortcutBlockedView-unsupported");
    QTest::keyClick(view.scene.window(), Qt::Key_Return);
    view.settle();
    EXPECT_FALSE(s.proposal());
    EXPECT_TRUE(s.capturing());
    s.cancelCapture();
    EXPECT_TRUE(view.warnings.isEmpty()) << view.warnings.join("\n").toStdString();
}

TEST_F(ShortcutSheets, TheConfirmationLocksWhileAnAppQuitsAndAppliesAfterIt) {
    const struct {
        const char* what;
        int quitsAfterPolls;
        bool applied;
    } cases[] = {{"quits after three seconds", 30, true}, {"never quits", -1, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        bool locked = false;
        test::SettingsScene* shown = nullptr;
        // Each pause of the quit wait shows the sheet as it stands while applying.
        UptimeClock clock([] { return 0.0; }, {},
                          [&](UptimeClock::Duration, std::stop_token) -> QCoro::Task<bool> {
                              if (shown) {
                                  shown->settle();
                                  locked = locked || !shown->find("confirmCancel")->isEnabled();
                              }
                              co_return true;
                          });
        auto& s = make(std::make_shared<SlowApplications>(c.quitsAfterPolls), clock);
        test::SettingsScene view(QStringLiteral(QUILLORA_TEST_DATA "/settings/ShortcutControlScene.qml"),
                                 {{"settings", QVariant::fromValue(&s)}}, {640, 460});
        ASSERT_TRUE(view.scene.ok()) << view.scene.errors().toStdString();
        s.refresh(false);
        const ShortcutBinding ctrlK(std::uint16_t(40), ShortcutModifiers::control());
        s.propose(ctrlK, QUuid::createUuid());
        view.settle();
        ASSERT_EQ(backend(view)->sheet(), "confirm");
        EXPECT_EQ(view.text("confirmTitle"), "Use Ctrl+K for Quillora?");
        EXPECT_EQ(view.text("confirmStatus"), "Confirm the new shortcut to apply it.");
        EXPECT_FALSE(view.shown("confirmQuitAndUse"));
        // Return does nothing in the confirmation.
        QTest::keyClick(view.scene.window(), Qt::Key_Return);
        view.settle();
        EXPECT_TRUE(s.proposal());
        view.click("quitDisclosureToggle");
        auto* picker = view.find("quitPicker");
        ASSERT_TRUE(picker);
        picker->setProperty("currentIndex", 1);
        QMetaObject::invokeMethod(picker, "activated", Q_ARG(int, 1));
        view.settle();
        EXPECT_EQ(view.text("confirmQuitAndUse"), "Quit Editor and Use");
        view.save("ShortcutConfirmationView-app-selected");
        shown = &view;
        view.click("confirmQuitAndUse");
        ASSERT_TRUE(test::waitUntil([&] { return !s.applying(); }, std::chrono::seconds(10)));
        view.settle();
        EXPECT_TRUE(locked);
        if (c.applied) {
            EXPECT_EQ(s.binding(), ctrlK);
            EXPECT_FALSE(s.proposal());
            EXPECT_FALSE(view.find("control")->property("sheet").value<QObject*>()->property("visible").toBool());
        } else {
            EXPECT_TRUE(s.proposal());
            EXPECT_EQ(view.text("confirmStatus"), "Editor is still running. Finish quitting it, then try again.");
            EXPECT_TRUE(view.find("confirmCancel")->isEnabled());
            view.save("ShortcutConfirmationView-still-running");
            QTest::keyClick(view.scene.window(), Qt::Key_Escape);
            view.settle();
            EXPECT_FALSE(s.proposal());
        }
        shown = nullptr;
        EXPECT_TRUE(view.warnings.isEmpty()) << view.warnings.join("\n").toStdString();
        settings.reset();
        defaults = Defaults::inMemory();
    }
}

}  // namespace
}  // namespace quillora
