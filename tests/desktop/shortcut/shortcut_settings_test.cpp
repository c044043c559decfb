/*
 * Takes ShortcutSettings through its life on a virtual X server: reading stored values, choosing
 * between the raw-event listener and the fallback grab, capturing and judging a proposed binding,
 * and applying it. refresh() selects the listener, propose() or a capture leaves a proposal with
 * an optional blocker, and apply() turns an unblocked one into the stored and active binding.
 * make() builds the settings on the fixture's in-memory defaults and attaches a recorder to their
 * actions. Tests that need stored values or a special clock set them before make().
 */
#include "desktop/shortcut/shortcut_settings.h"

#include "desktop/x11/x11_key_map.h"
#include "desktop/x11/x11_running_applications.h"
#include "foundation/defaults.h"
#include "kit/shortcut/stored_shortcut.h"
#include "support/async_test.h"
#include "support/fake_clock.h"
#include "support/xvfb_fixture.h"
#include "x11_test_client.h"

#include <QKeyEvent>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>

namespace quillora {
namespace {

using test::ActionRecorder;
using test::X11TestClient;
using test::XvfbFixture;

using namespace test::keys;
const ShortcutModifiers ctrl = ShortcutModifiers::control();
const ShortcutModifiers ctrlAlt(0xC0000);
const ShortcutBinding ctrlK(keyK, ctrl);
const ShortcutBinding rightAltAlone(rightAlt, ShortcutModifiers::option());

const QString listeningNoteForCtrlK = QStringLiteral(
    "Quillora will listen for Ctrl+K while it is running. If another app uses the same shortcut, change its "
    "shortcut "
    "or select it below to quit.");

class ShortcutSettingsTest : public testing::Test {
protected:
    static void SetUpTestSuite() { server = std::make_unique<XvfbFixture>(); }
    static void TearDownTestSuite() { server.reset(); }

    void SetUp() override { ASSERT_TRUE(client.isConnected()); }

    // Replaces any settings made earlier, so a reference from a previous call is dead afterwards.
    // The defaults are kept, which lets a test store a value and have the next call read it.
    ShortcutSettings& make(std::shared_ptr<ShortcutApplications> applications = {}) {
        auto keyboard = ShortcutKeyboard::live(server->display());
        // Reads the fixture's member at each query, so a test can name the combination taken by
        // the system after make() has run. The clock, by contrast, is fixed here.
        keyboard.takenBySystem = [this](std::uint16_t code, ShortcutModifiers m) {
            return takenBySystem && *takenBySystem == ShortcutBinding(code, m);
        };
        settings = std::make_unique<ShortcutSettings>(
            *defaults, keyboard,
            ShortcutSettings::Services{server->display(), [] { return true; }, std::move(applications),
                                       customClock.value_or(clock.clock())});
        recorder = std::make_unique<ActionRecorder>(settings->actions());
        return *settings;
    }

    static inline std::unique_ptr<XvfbFixture> server;
    std::unique_ptr<Defaults> defaults = Defaults::inMemory();
    test::FakeClock clock;
    std::optional<UptimeClock> customClock;
    std::optional<ShortcutBinding> takenBySystem;
    X11TestClient client{server->display()};
    std::unique_ptr<ShortcutSettings> settings;
    std::unique_ptr<ActionRecorder> recorder;
};

TEST_F(ShortcutSettingsTest, TheModeIsReadExactlyAndWrittenOnEveryAssignment) {
    // Differs from the stored form `toggle` only in its capital, which is enough to be rejected
    // and leave hold mode.
    defaults->set(ShortcutSettings::modeKey, QStringLiteral("Toggle"));
    auto& s = make();
    EXPECT_EQ(s.mode(), DictationTriggerMode::hold);
    EXPECT_EQ(s.instruction(), QStringLiteral("Hold Ctrl+Alt+Space to dictate"));
    QSignalSpy spy(&s, &ShortcutSettings::modeChanged);
    s.setMode(DictationTriggerMode::toggle);
    // With the key removed, assigning the mode it already has must write it back, yet modeChanged
    // is not sent again: two assignments, one signal.
    defaults->remove(ShortcutSettings::modeKey);
    s.setMode(DictationTriggerMode::toggle);
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(defaults->stringValue(ShortcutSettings::modeKey), QStringLiteral("toggle"));
    s.setMode(DictationTriggerMode::both);
    EXPECT_EQ(s.instruction(), QStringLiteral("Hold or tap Ctrl+Alt+Space to dictate"));
}

TEST_F(ShortcutSettingsTest, WithoutAccessibilityTheFallbackListensForKeysOnly) {
    auto& s = make();
    s.refresh(false);
    EXPECT_TRUE(s.available());
    EXPECT_EQ(s.hotKey().registered(), ShortcutBinding::initial);

    // A modifier on its own cannot be grabbed, so the stored binding is loaded and named but
    // nothing can hear it without Accessibility.
    defaults->set(StoredShortcut::key, StoredShortcut::encode(rightAltAlone));
    auto& lone = make();
    lone.refresh(false);
    EXPECT_FALSE(lone.available());
    EXPECT_EQ(lone.shortcutName(), QStringLiteral("Right Alt"));
}

TEST_F(ShortcutSettingsTest, EscapeGoesToTheListenerInUse) {
    auto& s = make();
    s.refresh(false);
    s.setEscapeCancels(true);
    EXPECT_TRUE(s.hotKey().escapeRegistered());
    // Switching listeners has to move both the shortcut and the Escape setting: the fallback lets
    // go of its two grabs as the listener starts.
    s.refresh(true);
    EXPECT_FALSE(s.hotKey().escapeRegistered());
    EXPECT_FALSE(s.hotKey().registered());
    EXPECT_TRUE(s.tap().isRunning());
    // The listener's report decides availability only while it is the one in use.
    s.updateTapAvailability(true);
    EXPECT_TRUE(s.available());
    s.refresh(false);
    s.updateTapAvailability(false);
    EXPECT_TRUE(s.available());
}

TEST_F(ShortcutSettingsTest, RevokingAccessibilityWhileHeldInterruptsAndTheFallbackTakesOver) {
    auto& s = make();
    s.refresh(true);
    // The first action is the listener's availability report. That makes the press the second and
    // the interruption actions[2].
    ASSERT_TRUE(recorder->waitForCount(1));
    client.press(leftCtrl);
    client.press(58);
    client.press(49);
    ASSERT_TRUE(recorder->waitForCount(2));
    s.refresh(false);
    EXPECT_TRUE(s.available()) << "the listener's grab is gone before the fallback grabs";
    EXPECT_EQ(s.hotKey().registered(), ShortcutBinding::initial);
    ASSERT_TRUE(recorder->waitForCount(3));
    EXPECT_EQ(recorder->actions[2], ShortcutAction::of(ShortcutAction::Kind::interrupted));
    // The server is shared with the other tests, so no key may stay down.
    client.release(49);
    client.release(58);
    client.release(leftCtrl);
}

TEST_F(ShortcutSettingsTest, InvalidBindingsAreUnsupportedProposalsWithTheirOwnIds) {
    auto& s = make();
    s.refresh(false);
    const struct {
        ShortcutBinding binding;
        QString title;
    } cases[] = {
        {ShortcutBinding(keyA, {}), QStringLiteral("A can’t be a shortcut")},
        {ShortcutBinding::functionAlone, QStringLiteral("Fn can’t be a shortcut on its own")},
    };
    for (const auto& c : cases) {
        const auto id = QUuid::createUuid();
        s.propose(c.binding, id);
        ASSERT_TRUE(s.proposal());
        EXPECT_EQ(s.proposal()->title, c.title);
        EXPECT_EQ(s.proposal()->blocker, ShortcutBlocker::unsupported);
        // An unsupported binding gets an id of its own, unlike one that only waits for
        // Accessibility, which keeps the id it was proposed under.
        EXPECT_NE(s.proposal()->id, id);
        EXPECT_TRUE(s.proposal()->applications.empty());
        EXPECT_EQ(s.status(), QStringLiteral("Ctrl+Alt+Space is still your shortcut."));
    }
    ASSERT_TRUE(test::runTask(s.apply()).finished);
    EXPECT_EQ(s.binding(), ShortcutBinding::initial) << "a blocked proposal is never applied";
    EXPECT_FALSE(defaults->contains(StoredShortcut::key));
    s.dismissProposal();
    EXPECT_FALSE(s.proposal());
    EXPECT_EQ(s.status(), QStringLiteral("Shortcut unchanged."));
}

TEST_F(ShortcutSettingsTest, AShortcutOfModifiersWaitsForAccessibilityUnderTheSameId) {
    auto& s = make();
    s.refresh(false);
    const auto id = QUuid::createUuid();
    s.propose(rightAltAlone, id);
    ASSERT_TRUE(s.proposal());
    EXPECT_EQ(s.proposal()->blocker, ShortcutBlocker::needsAccessibility);
    EXPECT_EQ(s.proposal()->title, QStringLiteral("Right Alt needs Accessibility"));
    EXPECT_TRUE(s.proposal()->explanation.contains(QStringLiteral("made only of modifier keys")));

    // No second propose(): refresh() itself judges the pending proposal again and lifts the
    // blocker, and the same id shows that it is still the same request.
    s.refresh(true);
    ASSERT_TRUE(s.proposal());
    EXPECT_EQ(s.proposal()->id, id);
    EXPECT_FALSE(s.proposal()->blocker);
    EXPECT_TRUE(s.proposal()->explanation.startsWith(
        QStringLiteral("Quillora responds only when you press Right Alt by itself.")));
    EXPECT_EQ(s.status(), QStringLiteral("Confirm the new shortcut to apply it."));

    // Trust revoked again: the acceptable proposal is judged again instead of waiting to be
    // applied where nothing could hear it.
    s.refresh(false);
    ASSERT_TRUE(s.proposal());
    EXPECT_EQ(s.proposal()->id, id);
    EXPECT_EQ(s.proposal()->blocker, ShortcutBlocker::needsAccessibility);
    ASSERT_TRUE(test::runTask(s.apply()).finished);
    EXPECT_EQ(s.binding(), ShortcutBinding::initial);
}

TEST_F(ShortcutSettingsTest, WarningsComeBeforeTheListeningNote) {
    auto& s = make();
    s.refresh(true);
    s.propose(ShortcutBinding(std::nullopt, ctrlAlt), QUuid::createUuid());
    ASSERT_TRUE(s.proposal());
    EXPECT_EQ(s.proposal()->explanation,
              QStringLiteral("Quillora will listen for Ctrl+Alt while it is running. If another app uses the same "
                             "shortcut, change its shortcut or select it below to quit."));

    // The grab and the system's claim are separate sources of conflict. With both on Ctrl+K, the
    // system's warning comes first, then the other application's, then the note, with an empty
    // line between them.
    ASSERT_TRUE(client.grab(keyK, X11KeyMap::controlMask));
    takenBySystem = ctrlK;
    s.propose(ctrlK, QUuid::createUuid());
    ASSERT_TRUE(s.proposal());
    EXPECT_EQ(s.proposal()->title, QStringLiteral("Use Ctrl+K for Quillora?"));
    EXPECT_EQ(s.proposal()->explanation, QStringLiteral("Your computer already uses this shortcut.\n\nAnother app has "
                                                        "registered this shortcut.\n\n") +
                                             listeningNoteForCtrlK);
}

TEST_F(ShortcutSettingsTest, QuillorasOwnGrabIsNoConflict) {
    auto& s = make();
    s.refresh(false);
    ASSERT_EQ(s.hotKey().registered(), ShortcutBinding::initial);
    // The fallback already holds this combination, so a plain check whether it is grabbed would
    // answer yes and blame another application.
    s.propose(ShortcutBinding::initial, QUuid::createUuid());
    ASSERT_TRUE(s.proposal());
    EXPECT_FALSE(s.proposal()->explanation.contains(QStringLiteral("Another app")));
}

// Delivered to an object of Quillora's own, as the windows would get them.
class KeyTarget : public QObject {
public:
    int received = 0;
    // Qt's own key and modifiers are left at zero, so a capture can only work from the native scan
    // code and the native state. The key must have an X keycode. sendEvent delivers at once and
    // passes the application's event filters first, so an event swallowed there does not reach
    // event() and is not counted.
    void send(bool press, std::uint16_t virtualKey, std::uint16_t xState) {
        const auto x = *X11KeyMap::xKeycode(virtualKey);
        QKeyEvent event(press ? QEvent::KeyPress : QEvent::KeyRelease, 0, Qt::NoModifier, x, 0, xState);
        QCoreApplication::sendEvent(this, &event);
    }
    bool event(QEvent* e) override {
        if (e->type() == QEvent::KeyPress || e->type() == QEvent::KeyRelease) ++received;
        return QObject::event(e);
    }
};

TEST_F(ShortcutSettingsTest, TheInWindowCaptureSwallowsKeysUntilItEnds) {
    auto& s = make();
    s.refresh(false);
    KeyTarget target;
    s.beginCapture();
    EXPECT_TRUE(s.capturing());
    EXPECT_EQ(s.status(), QStringLiteral("Press your shortcut, then release. Escape cancels."));
    target.send(true, escape, 0);
    EXPECT_FALSE(s.capturing());
    EXPECT_EQ(s.status(), QStringLiteral("Shortcut unchanged."));
    EXPECT_EQ(target.received, 0);

    s.beginCapture();
    // X reports the modifiers as they were before the event, so the Ctrl press itself carries no
    // mask and only the following Escape has it.
    target.send(true, leftCtrl, 0);
    target.send(true, escape, X11KeyMap::controlMask);  // with Ctrl held, Escape is a key like any other
    EXPECT_EQ(target.received, 0);
    ASSERT_TRUE(s.proposal());
    EXPECT_EQ(s.proposal()->binding, ShortcutBinding(escape, ctrl));
    // The capture ended on the press, so the release of the same key already goes through to the
    // window.
    target.send(false, escape, X11KeyMap::controlMask);
    EXPECT_EQ(target.received, 1) << "the capture ended with its result";
}

TEST_F(ShortcutSettingsTest, ApplyingStoresTheShortcutAndTheFallbackSwitchesToIt) {
    auto& s = make();
    s.refresh(false);
    s.propose(ctrlK, QUuid::createUuid());
    ASSERT_TRUE(test::runTask(s.apply()).finished);
    EXPECT_EQ(s.binding(), ctrlK);
    // Ctrl+K is stored as key code 40 with modifiers 262144, which is 0x40000.
    EXPECT_EQ(defaults->dataValue(StoredShortcut::key), QByteArray(R"({"keyCode":40,"modifiers":262144})"));
    EXPECT_EQ(s.hotKey().registered(), ctrlK);
    EXPECT_TRUE(s.available());
    EXPECT_FALSE(s.proposal());
    EXPECT_EQ(s.status(), QStringLiteral("Hold Ctrl+K to dictate."));
    // The old combination is free again for other applications.
    EXPECT_TRUE(client.grab(49, X11KeyMap::controlMask | X11KeyMap::mod1Mask));

    client.press(leftCtrl);
    client.tap(keyK);
    client.release(leftCtrl);
    ASSERT_TRUE(recorder->waitForCount(2));
    EXPECT_EQ(recorder->kinds(), (std::vector{ShortcutAction::Kind::pressed, ShortcutAction::Kind::released}));
}

// A window manager's part for one application window: it lists the window and closes it when
// asked, after `closesAfterPolls` checks.
class TestWindowManager {
public:
    // The window gets its process id and class before it is listed, so whoever finds it in the
    // client list can already read both.
    TestWindowManager(X11TestClient& client, const char* className) : m_client(client) {
        auto* c = client.connection();
        m_window = xcb_generate_id(c);
        xcb_create_window(c, XCB_COPY_FROM_PARENT, m_window, client.root(), 0, 0, 10, 10, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
        const std::uint32_t pid = 4242;
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, m_window, atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &pid);
        // WM_CLASS is two strings in one property, the instance and then the class, each ended by
        // a zero byte. The class part is what the proposal later shows as the name.
        const QByteArray wmClass = QByteArray("app") + '\0' + className + '\0';
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, m_window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                            std::uint32_t(wmClass.size()), wmClass.constData());
        // Requests to a window manager are sent to the root window with this mask, so selecting it
        // is what brings them to this client. One client at a time may hold it.
        const std::uint32_t redirect = XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT;
        xcb_change_window_attributes(c, client.root(), XCB_CW_EVENT_MASK, &redirect);
        setClientList(true);
    }
    // Handles requests; answers whether a close was asked for.
    bool closeRequested() {
        // Empties the queue without blocking. An event sent by another client has its top bit set,
        // so a client message arrives as 33 + 128 = 161, and the mask brings it back to 33. The
        // answer stays true once a request has been seen.
        while (auto* event = xcb_poll_for_event(m_client.connection())) {
            if ((event->response_type & 0x7F) == XCB_CLIENT_MESSAGE) m_closeRequested = true;
            std::free(event);
        }
        return m_closeRequested;
    }
    // Takes the window off the client list without destroying it; for the quit wait the missing
    // entry is what counts.
    void close() { setClientList(false); }

private:
    xcb_atom_t atom(const char* name) {
        auto* c = m_client.connection();
        auto* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::uint16_t(strlen(name)), name), nullptr);
        const auto a = reply->atom;
        std::free(reply);
        return a;
    }
    // The sync makes sure the server has the new list before another connection asks for it.
    void setClientList(bool listed) {
        xcb_change_property(m_client.connection(), XCB_PROP_MODE_REPLACE, m_client.root(), atom("_NET_CLIENT_LIST"),
                            XCB_ATOM_WINDOW, 32, listed ? 1 : 0, &m_window);
        m_client.sync();
    }
    X11TestClient& m_client;
    xcb_window_t m_window = 0;
    bool m_closeRequested = false;
};

TEST_F(ShortcutSettingsTest, ApplyingWaitsForTheChosenApplicationToQuit) {
    const struct {
        const char* what;
        int closesAfterPolls;  // -1: never
        bool applied;
        int polls;
    } cases[] = {{"quits after a second", 10, true, 10}, {"never quits", -1, false, 40}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TestWindowManager wm(client, "Editor");
        int polls = 0;
        // Each pause of the quit wait lets the window manager act, as time passing would.
        customClock =
            UptimeClock([] { return 0.0; }, {},
                        [&](UptimeClock::Duration, std::stop_token) -> QCoro::Task<bool> {
                            // The clock's time never moves, so the wait is limited by the number
                            // of pauses: the close comes at the 10th, or the wait gives up after
                            // the 40th.
                            ++polls;
                            if (wm.closeRequested() && c.closesAfterPolls >= 0 && polls >= c.closesAfterPolls) {
                                wm.close();
                            }
                            co_return true;
                        });
        auto& s = make(std::make_shared<X11RunningApplications>(server->display()));
        s.refresh(false);
        s.propose(ctrlK, QUuid::createUuid());
        ASSERT_TRUE(s.proposal());
        ASSERT_EQ(s.proposal()->applications.size(), 1u);
        const auto editor = s.proposal()->applications.front();
        EXPECT_EQ(editor.name, QStringLiteral("Editor"));
        EXPECT_EQ(editor.id, 4242);

        // An application that is not the proposal's own is not quit, and nothing is applied.
        auto stranger = editor;
        // Name and id stay the same and only the handle differs, so the match must go by the
        // handle.
        stranger.application = std::make_shared<ShortcutApplication::Handle>();
        ASSERT_TRUE(test::runTask(s.apply(stranger)).finished);
        EXPECT_FALSE(s.applying());
        EXPECT_EQ(s.binding(), ShortcutBinding::initial);

        // Still at zero pauses, since the stranger was not waited for; the count checked below
        // belongs to this call alone.
        ASSERT_TRUE(test::runTask(s.apply(editor)).finished);
        EXPECT_TRUE(wm.closeRequested());
        EXPECT_EQ(polls, c.polls);
        EXPECT_FALSE(s.applying());
        if (c.applied) {
            EXPECT_EQ(s.binding(), ctrlK);
            EXPECT_FALSE(s.proposal());
        } else {
            EXPECT_EQ(s.binding(), ShortcutBinding::initial);
            EXPECT_TRUE(s.proposal());
            EXPECT_EQ(s.status(), QStringLiteral("Editor is still running. Finish quitting it, then try again."));
        }
        // The settings go first: they use the defaults and a clock that refers to this round's
        // `wm` and `polls`. New defaults are needed because the first round stored Ctrl+K, which
        // would be the second round's starting binding.
        settings.reset();
        defaults = Defaults::inMemory();
    }
}

TEST_F(ShortcutSettingsTest, ApplyingWhileTheOldShortcutIsHeldInterruptsIt) {
    auto& s = make();
    s.refresh(true);
    ASSERT_TRUE(recorder->waitForCount(1));
    client.press(leftCtrl);
    client.press(58);
    client.press(49);
    ASSERT_TRUE(recorder->waitForCount(2));
    s.propose(ctrlK, QUuid::createUuid());
    ASSERT_TRUE(test::runTask(s.apply()).finished);
    // The old keys come up after the binding has changed. Their press was already closed by an
    // interruption, so no release may follow.
    client.release(49);
    client.release(58);
    client.release(leftCtrl);
    ASSERT_TRUE(recorder->waitForCount(3));
    recorder->settle();
    EXPECT_EQ(recorder->kinds(), (std::vector{ShortcutAction::Kind::availability, ShortcutAction::Kind::pressed,
                                              ShortcutAction::Kind::interrupted}));
}

}  // namespace
}  // namespace quillora
