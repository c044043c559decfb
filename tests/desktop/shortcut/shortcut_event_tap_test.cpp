#include "desktop/shortcut/shortcut_event_tap.h"

#include "desktop/x11/x11_key_map.h"
#include "desktop/x11/x11_secure_input.h"
#include "support/xvfb_fixture.h"
#include "x11_test_client.h"

#include <QGuiApplication>
#include <QThread>
#include <QWindow>

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <utility>

namespace quillora {
namespace {

using Kind = ShortcutAction::Kind;
using test::ActionRecorder;
using test::X11TestClient;
using test::XvfbFixture;

using namespace test::keys;

// The focused application of the test display: a window that records the key presses and
// releases and the focus changes it gets.
class FocusedWindow {
public:
    explicit FocusedWindow(X11TestClient& client) : m_client(client) {
        auto* c = client.connection();
        m_window = xcb_generate_id(c);
        const std::uint32_t events =
            XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE | XCB_EVENT_MASK_FOCUS_CHANGE;
        xcb_create_window(c, XCB_COPY_FROM_PARENT, m_window, client.root(), 0, 0, 50, 50, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &events);
        xcb_map_window(c, m_window);
        client.sync();
        xcb_set_input_focus(c, XCB_INPUT_FOCUS_POINTER_ROOT, m_window, XCB_CURRENT_TIME);
        client.sync();
        drain();
        m_focused = true;
    }
    // The stored key codes of the presses that reached the window since the last call.
    std::vector<std::uint16_t> presses() {
        drain();
        return std::exchange(m_presses, {});
    }
    std::vector<std::uint16_t> releases() {
        drain();
        return std::exchange(m_releases, {});
    }
    // Whether the window holds the keyboard focus, by the focus events it was sent.
    bool focused() {
        drain();
        return m_focused;
    }

private:
    void drain() {
        while (auto* event = xcb_poll_for_event(m_client.connection())) {
            const auto type = event->response_type & 0x7F;
            if (type == XCB_KEY_PRESS || type == XCB_KEY_RELEASE) {
                (type == XCB_KEY_PRESS ? m_presses : m_releases)
                    .push_back(
                        X11KeyMap::virtualKeyOrUnmapped(reinterpret_cast<xcb_key_press_event_t*>(event)->detail));
            } else if (type == XCB_FOCUS_IN || type == XCB_FOCUS_OUT) {
                m_focused = type == XCB_FOCUS_IN;
            }
            std::free(event);
        }
    }

    X11TestClient& m_client;
    xcb_window_t m_window = 0;
    std::vector<std::uint16_t> m_presses;
    std::vector<std::uint16_t> m_releases;
    bool m_focused = false;
};

class ShortcutEventTapTest : public testing::Test {
protected:
    static void SetUpTestSuite() { server = std::make_unique<XvfbFixture>(); }
    static void TearDownTestSuite() { server.reset(); }

    void SetUp() override {
        ASSERT_TRUE(server->isRunning());
        ASSERT_TRUE(client.isConnected());
    }

    void startWith(const ShortcutBinding& binding) {
        tap.start(binding);
        ASSERT_TRUE(recorder.waitForCount(1));
        ASSERT_EQ(recorder.actions[0], ShortcutAction::availability(true));
        recorder.actions.clear();
    }

    static inline std::unique_ptr<XvfbFixture> server;
    ShortcutActionStream stream;
    ActionRecorder recorder{stream};
    std::atomic<bool> trusted{true};
    ShortcutEventTap tap{stream, [this] { return trusted.load(); }, server->display()};
    X11TestClient client{server->display()};
};

TEST_F(ShortcutEventTapTest, TheDefaultShortcutIsHeardAndKeptFromTheFocusedApplication) {
    FocusedWindow window(client);
    startWith(ShortcutBinding::initial);
    client.press(leftCtrl);
    client.press(leftAlt);
    client.press(space);
    client.press(space);  // an auto-repeat
    client.press(space);
    client.release(space);
    client.release(leftAlt);
    client.release(leftCtrl);
    ASSERT_TRUE(recorder.waitForCount(2));
    recorder.settle();
    EXPECT_EQ(recorder.kinds(), (std::vector{Kind::pressed, Kind::released}));
    const auto presses = window.presses();
    EXPECT_EQ(std::count(presses.begin(), presses.end(), space), 0) << "the grabbed Space never reached the window";
    EXPECT_EQ(std::count(presses.begin(), presses.end(), leftCtrl), 1);

    client.tap(space);
    recorder.settle();
    EXPECT_EQ(recorder.actions.size(), 2u);
    const auto plain = window.presses();
    EXPECT_EQ(std::count(plain.begin(), plain.end(), space), 1) << "a plain Space still types";
}

// A grabbed press makes the keyboard the listener's, and toolkits drop their focus soon after
// (Qt after 100 ms); the field a held dictation is for must keep it.
TEST_F(ShortcutEventTapTest, HoldingTheShortcutLeavesTheFocusedApplicationItsFocus) {
    FocusedWindow window(client);
    startWith(ShortcutBinding::initial);
    client.pressDefaultShortcut();
    ASSERT_TRUE(recorder.waitForCount(1));
    EXPECT_TRUE(test::waitUntil([&] { return window.focused(); }, std::chrono::seconds(2)))
        << "the window lost its focus while the shortcut is held";
    client.press(space);  // an auto-repeat takes the grab again and gives it back
    client.sync();
    EXPECT_TRUE(test::waitUntil([&] { return window.focused(); }, std::chrono::seconds(2)));
    client.releaseDefaultShortcut();
    ASSERT_TRUE(recorder.waitForCount(2));
    EXPECT_EQ(recorder.kinds(), (std::vector{Kind::pressed, Kind::released}));
    const auto presses = window.presses();
    EXPECT_EQ(std::count(presses.begin(), presses.end(), space), 0);
}

TEST_F(ShortcutEventTapTest, ALoneModifierIsTappedHeldAloneOrCombined) {
    startWith(ShortcutBinding(rightAlt, ShortcutModifiers::option()));
    client.tap(rightAlt);
    ASSERT_TRUE(recorder.waitForCount(1));
    EXPECT_EQ(recorder.kinds(), std::vector{Kind::tapped});

    recorder.actions.clear();
    client.press(rightAlt);
    ASSERT_TRUE(recorder.waitForCount(1, std::chrono::seconds(2)));
    client.release(rightAlt);
    ASSERT_TRUE(recorder.waitForCount(2));
    EXPECT_EQ(recorder.kinds(), (std::vector{Kind::heldAlone, Kind::released}));

    recorder.actions.clear();
    client.press(rightAlt);
    ASSERT_TRUE(recorder.waitForCount(1, std::chrono::seconds(2)));
    client.click();
    client.release(rightAlt);
    ASSERT_TRUE(recorder.waitForCount(2));
    recorder.settle();
    EXPECT_EQ(recorder.kinds(), (std::vector{Kind::heldAlone, Kind::combined}));

    recorder.actions.clear();
    client.press(rightAlt);
    client.click();  // within the hold time: the hold ends without a word
    QThread::msleep(300);
    client.release(rightAlt);
    recorder.settle(std::chrono::milliseconds(200));
    EXPECT_TRUE(recorder.actions.empty());
}

TEST_F(ShortcutEventTapTest, EscapeIsCaughtOnlyWhileItCancels) {
    FocusedWindow window(client);
    startWith(ShortcutBinding::initial);
    tap.setEscapeCancels(true);
    recorder.settle(std::chrono::milliseconds(50));
    client.press(escape);
    client.press(escape);
    client.release(escape);
    ASSERT_TRUE(recorder.waitForCount(1));
    recorder.settle();
    EXPECT_EQ(recorder.kinds(), std::vector{Kind::escape});
    EXPECT_TRUE(window.presses().empty());

    tap.setEscapeCancels(false);
    recorder.settle(std::chrono::milliseconds(50));
    client.tap(escape);
    recorder.settle();
    EXPECT_EQ(recorder.actions.size(), 1u);
    EXPECT_EQ(window.presses(), std::vector<std::uint16_t>{escape});
}

TEST_F(ShortcutEventTapTest, ACaptureRecordsTheNextShortcut) {
    startWith(ShortcutBinding::initial);
    tap.beginCapture();
    client.press(leftCtrl);
    client.tap(keyK);
    client.release(leftCtrl);
    ASSERT_TRUE(recorder.waitForCount(1));
    recorder.settle();
    ASSERT_EQ(recorder.actions.size(), 1u);
    EXPECT_EQ(recorder.actions[0], ShortcutAction::captured(ShortcutBinding(keyK, ShortcutModifiers::control())));

    recorder.actions.clear();
    tap.beginCapture();
    client.tap(escape);
    ASSERT_TRUE(recorder.waitForCount(1));
    EXPECT_EQ(recorder.kinds(), std::vector{Kind::captureCancelled});
}

// While a capture runs the focused application gets no key, neither a press nor its release, and
// from the moment it has ended, however it ends, it gets every key again.
TEST_F(ShortcutEventTapTest, ACaptureKeepsEveryKeyFromTheFocusedApplicationUntilItEnds) {
    FocusedWindow window(client);
    startWith(ShortcutBinding::initial);
    const QString display = server->display();
    const auto grabbed = [&] { return SecureInput::isEnabled(display); };
    const struct {
        const char* name;
        std::function<void()> end;
        std::vector<Kind> actions;
    } endings[] = {
        {"captured",
         [&] {
             client.press(leftCtrl);
             client.tap(keyK);
             client.release(leftCtrl);
         },
         {Kind::captured}},
        {"captured with the key still down",
         [&] {
             client.press(keyK);
             ASSERT_TRUE(recorder.waitForCount(1));
             recorder.settle();
             EXPECT_TRUE(grabbed()) << "the key's release is the capture's too";
             client.release(keyK);
         },
         {Kind::captured}},
        {"escape", [&] { client.tap(escape); }, {Kind::captureCancelled}},
        {"cancelled", [&] { tap.cancelCapture(); }, {}},
        {"rebound", [&] { tap.rebind(ShortcutBinding::initial); }, {}},
        {"stopped", [&] { tap.stop(); }, {}},
    };
    for (const auto& ending : endings) {
        SCOPED_TRACE(ending.name);
        recorder.actions.clear();
        tap.beginCapture();
        ASSERT_TRUE(test::waitUntil(grabbed)) << "the capture took the keyboard";
        // Keys that make no shortcut: a modifier pressed and let go alone, a click between.
        client.press(leftCtrl);
        client.click();
        client.release(leftCtrl);
        ending.end();
        recorder.settle();
        EXPECT_EQ(recorder.kinds(), ending.actions);
        ASSERT_TRUE(test::waitUntil([&] { return !grabbed(); })) << "the keyboard is given back";
        EXPECT_TRUE(window.presses().empty());
        EXPECT_TRUE(window.releases().empty());

        client.tap(keyA);
        EXPECT_TRUE(test::waitUntil([&] { return window.presses() == std::vector<std::uint16_t>{keyA}; }));
        EXPECT_EQ(window.releases(), std::vector<std::uint16_t>{keyA});
        // A listener of its own for the next capture: this one may not have read that key yet.
        tap.stop();
        recorder.actions.clear();
        startWith(ShortcutBinding::initial);
    }
}

// The capture's grab does not make Quillora's own window, where the shortcut is being recorded,
// lose the focus: the controller cancels a capture when the application goes inactive, and Qt
// goes so 100 ms after a focus change. The listener runs on the application's display here, where
// the window is.
TEST_F(ShortcutEventTapTest, ACaptureLeavesTheRecordingWindowActive) {
    const QString display = qEnvironmentVariable("DISPLAY");
    ShortcutActionStream ownStream;
    ActionRecorder ownRecorder{ownStream};
    ShortcutEventTap ownTap{ownStream, [] { return true; }, display};
    X11TestClient ownClient{display};
    ASSERT_TRUE(ownClient.isConnected());
    QWindow recorderWindow;
    recorderWindow.resize(100, 100);
    recorderWindow.show();
    recorderWindow.requestActivate();
    ASSERT_TRUE(test::waitUntil([] { return QGuiApplication::applicationState() == Qt::ApplicationActive; }));
    ownTap.start(ShortcutBinding::initial);
    ASSERT_TRUE(ownRecorder.waitForCount(1));
    ownRecorder.actions.clear();
    int changes = 0;
    QObject::connect(qGuiApp, &QGuiApplication::applicationStateChanged, &recorderWindow, [&] { ++changes; });
    ownTap.beginCapture();
    ASSERT_TRUE(test::waitUntil([&] { return SecureInput::isEnabled(display); })) << "the capture took the keyboard";
    ownRecorder.settle(std::chrono::milliseconds(300));
    EXPECT_EQ(QGuiApplication::applicationState(), Qt::ApplicationActive);
    ownClient.press(leftCtrl);
    ownClient.tap(keyK);
    ownClient.release(leftCtrl);
    ASSERT_TRUE(ownRecorder.waitForCount(1));
    EXPECT_EQ(ownRecorder.kinds(), std::vector<Kind>{Kind::captured});
    ownRecorder.settle(std::chrono::milliseconds(300));
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(QGuiApplication::applicationState(), Qt::ApplicationActive);
}

TEST_F(ShortcutEventTapTest, StartingAgainOnlyRebindsAndAStopThenStartRunsANewLoop) {
    startWith(ShortcutBinding::initial);
    tap.start(ShortcutBinding(rightAlt, ShortcutModifiers::option()));
    recorder.settle();
    EXPECT_TRUE(recorder.actions.empty()) << "no second thread announced itself";
    client.tap(rightAlt);
    ASSERT_TRUE(recorder.waitForCount(1));
    EXPECT_EQ(recorder.kinds(), std::vector{Kind::tapped});

    recorder.actions.clear();
    tap.stop();
    tap.start(ShortcutBinding::initial);
    ASSERT_TRUE(recorder.waitForCount(1));
    EXPECT_EQ(recorder.actions[0], ShortcutAction::availability(true));
}

TEST_F(ShortcutEventTapTest, StoppingOrRebindingWhileHeldInterrupts) {
    startWith(ShortcutBinding::initial);
    client.press(leftCtrl);
    client.press(leftAlt);
    client.press(space);
    ASSERT_TRUE(recorder.waitForCount(1));
    tap.rebind(ShortcutBinding(rightAlt, ShortcutModifiers::option()));
    client.release(space);
    client.release(leftAlt);
    client.release(leftCtrl);
    ASSERT_TRUE(recorder.waitForCount(2));
    recorder.settle();
    EXPECT_EQ(recorder.kinds(), (std::vector{Kind::pressed, Kind::interrupted}));
}

TEST_F(ShortcutEventTapTest, RevokedTrustRemovesTheListener) {
    startWith(ShortcutBinding::initial);
    client.press(leftCtrl);
    client.press(leftAlt);
    client.press(space);
    ASSERT_TRUE(recorder.waitForCount(1));
    trusted = false;
    ASSERT_TRUE(recorder.waitForCount(3, std::chrono::seconds(3)));
    EXPECT_EQ(recorder.kinds(), (std::vector{Kind::pressed, Kind::interrupted, Kind::accessibilityLost}));
    EXPECT_TRUE(recorder.waitUntil([&] { return !tap.isRunning(); }));
    client.release(space);
    client.release(leftAlt);
    client.release(leftCtrl);
}

TEST(ShortcutEventTap, ReportsItCannotListenWithoutADisplay) {
    ShortcutActionStream stream;
    ActionRecorder recorder(stream);
    ShortcutEventTap tap(
        stream, [] { return true; }, QStringLiteral(":999"));
    tap.start(ShortcutBinding::initial);
    ASSERT_TRUE(recorder.waitForCount(1));
    EXPECT_EQ(recorder.actions[0], ShortcutAction::availability(false));
    EXPECT_TRUE(recorder.waitUntil([&] { return !tap.isRunning(); }));
}

TEST(ShortcutEventTap, ListensAgainAfterTheXConnectionBreaks) {
    XvfbFixture server(400 + int(::getpid() % 400));
    ASSERT_TRUE(server.isRunning());
    ShortcutActionStream stream;
    ActionRecorder recorder(stream);
    ShortcutEventTap tap(
        stream, [] { return true; }, server.display());
    tap.start(ShortcutBinding::initial);
    ASSERT_TRUE(recorder.waitForCount(1));
    tap.beginCapture();

    ASSERT_TRUE(server.restart());
    ASSERT_TRUE(recorder.waitForCount(5, std::chrono::seconds(5)));
    EXPECT_EQ(recorder.actions, (std::vector{ShortcutAction::availability(true), ShortcutAction::of(Kind::interrupted),
                                             ShortcutAction::of(Kind::captureCancelled),
                                             ShortcutAction::availability(false), ShortcutAction::availability(true)}));

    X11TestClient client(server.display());
    client.press(leftCtrl);
    client.press(leftAlt);
    client.tap(space);
    client.release(leftAlt);
    client.release(leftCtrl);
    ASSERT_TRUE(recorder.waitForCount(7));
    EXPECT_EQ(recorder.actions[5], ShortcutAction::of(Kind::pressed));
    EXPECT_EQ(recorder.actions[6], ShortcutAction::of(Kind::released));
}

}  // namespace
}  // namespace quillora
