#include "app/controller/permissions_model.h"

#include "app/pages/page_controller.h"
#include "controller_fixture.h"
#include "desktop/accessibility/accessibility_bus.h"
#include "desktop/insertion/text_insertion.h"
#include "foundation/diagnostics.h"
#include "kit/history/transcription_queue.h"
#include "kit/shortcut/stored_shortcut.h"
#include "support/accessibility_fixture.h"
#include "support/log_capture.h"

#include <QSignalSpy>

#include <unistd.h>

namespace quillora {
namespace {

using test::ControllerFixture;

const AccessibilityApplication editor(4242, std::nullopt, QStringLiteral("org.example.Editor"));
const AccessibilityApplication keepass(4343, std::nullopt, QStringLiteral("org.keepassxc.keepassxc"));

QStringList lines(const test::LogCapture& log) {
    QStringList found;
    for (const auto& message : log.messages()) found << message.text;
    return found;
}

// Waits until every started preparation run has asked its questions.
void settle() { QTest::qWait(50); }

class PermissionsTest : public ControllerFixture {
public:
    PermissionsModel& permissions() { return controller->permissions(); }
    [[nodiscard]] int preparations(const QString& bundleID) const {
        int count = 0;
        for (const QString& read : worker->reads)
            if (read == bundleID + QStringLiteral(" AXManualAccessibility")) ++count;
        return count;
    }
};

TEST_F(PermissionsTest, BeforeTheServicesStartTheShortcutCountsAsRegisteredAndNeedingNothing) {
    defaults->set(StoredShortcut::key,
                  StoredShortcut::encode(
                      ShortcutBinding(std::nullopt, ShortcutModifiers::control().united(ShortcutModifiers::option()))));
    make();
    EXPECT_TRUE(permissions().capabilities().shortcutRegistered);
    EXPECT_FALSE(permissions().capabilities().shortcutNeedsAccessibility);
    EXPECT_EQ(permissions().current(), (Permissions{false, false}));
    controller->startServices();
    EXPECT_FALSE(permissions().capabilities().shortcutRegistered) << "a chord needs the listener";
    EXPECT_TRUE(permissions().capabilities().shortcutNeedsAccessibility);
    EXPECT_EQ(permissions().current(), (Permissions{true, false}));
}

TEST_F(PermissionsTest, AGrantPreparesTheListedFrontmostApplicationOnce) {
    defaults->set(PermissionsModel::preparedAppsKey, QStringList{QStringLiteral("org.example.Editor")});
    desktop.front = editor;
    make();
    permissions().refresh();
    settle();
    EXPECT_EQ(preparations(QStringLiteral("org.example.Editor")), 0) << "not granted yet";
    desktop.accessibility = true;
    QSignalSpy changes(&permissions(), &PermissionsModel::currentChanged);
    permissions().refresh();
    settle();
    EXPECT_EQ(preparations(QStringLiteral("org.example.Editor")), 1);
    permissions().refresh();
    settle();
    EXPECT_EQ(preparations(QStringLiteral("org.example.Editor")), 1) << "the permission did not change";
    EXPECT_EQ(changes.count(), 1);
}

TEST_F(PermissionsTest, RevokingAccessibilityDropsTheEditWatchAndSwitchesTheListenerAfterStartUp) {
    desktop.accessibility = true;
    make();
    controller->startServices();
    EXPECT_TRUE(controller->shortcuts().accessibility());
    desktop.accessibility = false;
    permissions().refresh();
    EXPECT_FALSE(controller->shortcuts().accessibility());
    EXPECT_FALSE(controller->textInsertion().isWatching());
}

TEST_F(PermissionsTest, ActivatingThisApplicationLeavesThePreviousApplicationAndStillRefreshes) {
    make();
    permissions().appActivated(editor);
    EXPECT_EQ(permissions().previousApp(), editor);
    desktop.microphone = false;
    permissions().appActivated(AccessibilityApplication(qint32(::getpid()), std::nullopt, QStringLiteral("quillora")));
    EXPECT_EQ(permissions().previousApp(), editor);
    EXPECT_FALSE(permissions().current().microphone);
}

TEST_F(PermissionsTest, CaptureFailuresThatCallForPreparationListTheApplication) {
    const struct {
        const char* name;
        std::optional<AccessibilityApplication> application;
        std::optional<AXError> code;
        const char* logged;
        bool listed;
    } cases[] = {
        {"cannot complete", editor, AXErrorCode::cannotComplete,
         "capture-failed app=org.example.Editor pid=4242 operation=focus code=-25204 recovery=true", true},
        {"a password manager", keepass, AXErrorCode::cannotComplete,
         "capture-failed app=org.keepassxc.keepassxc pid=4343 operation=focus code=-25204 recovery=true", false},
        {"attribute unsupported", editor, AXErrorCode::attributeUnsupported,
         "capture-failed app=org.example.Editor pid=4242 operation=focus code=-25205 recovery=false", false},
        {"no application", std::nullopt, AXErrorCode::noValue,
         "capture-failed app=unknown pid=0 operation=focus code=-25212 recovery=true", false},
        {"no code", editor, std::nullopt,
         "capture-failed app=org.example.Editor pid=4242 operation=focus code=0 recovery=false", false},
    };
    desktop.accessibility = true;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        defaults = Defaults::inMemory();
        worker->reads.clear();
        if (controller) controller->quitCommands().shutdown();
        controller.reset();
        make();
        permissions().refresh();
        test::LogCapture log(Diagnostics::accessibility().categoryName());
        permissions().recoverAccessibility(
            InsertionTarget::Unavailable(QStringLiteral("unreadable"), c.application, QStringLiteral("focus"), c.code));
        settle();
        EXPECT_TRUE(lines(log).contains(QString::fromUtf8(c.logged))) << lines(log).join('\n').toStdString();
        EXPECT_EQ(defaults->contains(PermissionsModel::preparedAppsKey), c.listed);
        if (c.application) {
            EXPECT_EQ(preparations(c.application->bundleID), c.listed ? 1 : 0);
        }
    }
}

TEST_F(PermissionsTest, ThePreparedListIsWrittenSortedAndOnlyGrows) {
    defaults->set(PermissionsModel::preparedAppsKey, QStringList{QStringLiteral("c"), QStringLiteral("a")});
    make();
    permissions().recoverAccessibility(InsertionTarget::Unavailable(
        QStringLiteral("x"), AccessibilityApplication(7, std::nullopt, QStringLiteral("b")), QStringLiteral("focus"),
        AXErrorCode::invalidUIElement));
    EXPECT_EQ(defaults->stringArrayValue(PermissionsModel::preparedAppsKey),
              (QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}));
}

TEST_F(PermissionsTest, AskingForAccessibilityTurnsItOnOrSaysWhereToGo) {
    const struct {
        bool xtest;
        bool enables;
        const char* logged;
        bool alerts;
    } cases[] = {
        {true, true, "permission-request post-event-access=true settings-opened=true", false},
        {false, false, "permission-request post-event-access=false settings-opened=false", true},
    };
    make();
    for (const auto& c : cases) {
        desktop.xtest = c.xtest;
        desktop.enables = c.enables;
        desktop.alerts.clear();
        test::LogCapture log(Diagnostics::accessibility().categoryName());
        permissions().requestAccessibility();
        EXPECT_TRUE(lines(log).contains(QString::fromUtf8(c.logged))) << lines(log).join('\n').toStdString();
        if (c.alerts)
            EXPECT_EQ(desktop.alerts,
                      QStringList{"Open Accessibility settings | Open system settings → Privacy & Security → "
                                  "Accessibility and allow Quillora. If it isn’t listed, use + to add this copy of "
                                  "Quillora."});
        else
            EXPECT_TRUE(desktop.alerts.isEmpty());
    }
}

TEST_F(PermissionsTest, AskingForTheMicrophoneShowsNothingAndRefreshesOnALaterTurn) {
    make();
    desktop.microphone = true;
    controller->setupCommands().requestMicrophone();
    EXPECT_FALSE(permissions().current().microphone) << "the request returns at once";
    EXPECT_TRUE(QTest::qWaitFor([&] { return permissions().current().microphone; }, 2000));
    EXPECT_TRUE(desktop.alerts.isEmpty());
}

// Allowing accessibility is answered by the bus later, outside any request of ours: the permission,
// the readiness every page shows and what checking again moves on follow it both ways without
// anyone checking again.
TEST_F(PermissionsTest, TheAccessibilityBusTurningOnOrOffReachesThePermissionsUnasked) {
    const QByteArray dataHome = qgetenv("XDG_DATA_HOME");
    test::AccessibilityFixture stack;
    ASSERT_TRUE(stack.isRunning()) << "the accessibility stack did not start";
    qputenv("XDG_DATA_HOME", dataHome);
    ASSERT_TRUE(stack.setAccessibilityEnabled(false));
    const auto bus = std::make_shared<AccessibilityBus>(stack.sessionBusAddress());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !bus->isTrusted(); }, 5000));
    AccessibilityBus::setShared(bus);
    const PermissionReaders system = PermissionReaders::system();
    AccessibilityBus::setShared(nullptr);

    // A chord of modifiers alone is heard only with accessibility.
    defaults->set(StoredShortcut::key,
                  StoredShortcut::encode(
                      ShortcutBinding(std::nullopt, ShortcutModifiers::control().united(ShortcutModifiers::option()))));
    speech.install(AppPaths::support());
    auto made = parts();
    made.permissions.accessibility = system.accessibility;
    made.permissions.enableAccessibility = system.enableAccessibility;
    made.shortcut.trusted = [bus] { return bus->isTrusted(); };
    const QString root = folder.filePath(QStringLiteral("root"));
    AppController::settle(*defaults, root);
    controller =
        std::make_unique<AppController>(*defaults, std::move(made), root, folder.filePath(QStringLiteral("practice")));
    controller->startServices();
    ASSERT_TRUE(prepared());
    controller->setupCommands().refreshPermissions();
    ASSERT_FALSE(permissions().accessibility());
    const auto blocker = [&] {
        const auto found = controller->readiness().blocker();
        return found ? std::optional(found->kind()) : std::nullopt;
    };
    ASSERT_EQ(blocker(), Readiness::Blocker::Kind::accessibility);
    // What the pages read as the change is told.
    std::vector<Readiness> told;
    QObject::connect(&permissions(), &PermissionsModel::currentChanged, controller.get(),
                     [&] { told.push_back(controller->readiness()); });
    bool pageReady = false;
    QObject::connect(controller->pageController()->appState(), &AppState::readinessChanged, controller.get(), [&] {
        pageReady = controller->pageController()->appState()->readiness().capabilities.permissions.accessibility;
    });
    // A press paused the queue; checking again resumes it.
    controller->transcriptions().pause();

    permissions().requestAccessibility();
    EXPECT_TRUE(QTest::qWaitFor([&] { return permissions().accessibility(); }, 5000));
    EXPECT_TRUE(permissions().capabilities().permissions.accessibility);
    EXPECT_TRUE(QTest::qWaitFor([&] { return blocker() != Readiness::Blocker::Kind::accessibility; }, 5000));
    ASSERT_FALSE(told.empty());
    EXPECT_TRUE(told.back().capabilities.permissions.accessibility);
    EXPECT_TRUE(pageReady);
    EXPECT_FALSE(controller->transcriptions().paused());
    EXPECT_EQ(controller->dictationModel().session().state(), DictationState::ready);

    ASSERT_TRUE(stack.setAccessibilityEnabled(false));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !permissions().accessibility(); }, 5000));
    EXPECT_EQ(blocker(), Readiness::Blocker::Kind::accessibility);
    EXPECT_FALSE(told.back().capabilities.permissions.accessibility);
    EXPECT_FALSE(pageReady);
}

}  // namespace
}  // namespace quillora
