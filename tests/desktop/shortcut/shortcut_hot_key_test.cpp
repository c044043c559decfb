/*
 * Checks the grab-based listener against a virtual X server: bindings are grabbed through the hot
 * key, a second X client types or competes for the same keys, and the resulting actions are read
 * from a recorder on the shared stream. One server serves the suite, while stream, hot key and
 * client are new for each test. Events arrive asynchronously, so tests wait for a count and then
 * settle to catch extra ones.
 */
#include "desktop/shortcut/shortcut_hot_key.h"

#include "desktop/x11/x11_key_map.h"
#include "support/xvfb_fixture.h"
#include "x11_test_client.h"

#include <gtest/gtest.h>

#include <memory>

namespace quillora {
namespace {

using Kind = ShortcutAction::Kind;
using test::ActionRecorder;
using test::X11TestClient;
using test::XvfbFixture;

using namespace test::keys;

class ShortcutHotKeyTest : public testing::Test {
protected:
    static void SetUpTestSuite() { server = std::make_unique<XvfbFixture>(); }
    static void TearDownTestSuite() { server.reset(); }
    void SetUp() override { ASSERT_TRUE(client.isConnected()); }

    static inline std::unique_ptr<XvfbFixture> server;
    ShortcutActionStream stream;
    // The recorder is set up on the stream before the hot key exists, so no action can precede it.
    ActionRecorder recorder{stream};
    ShortcutHotKey hotKey{stream, server->display()};
    X11TestClient client{server->display()};
};

TEST_F(ShortcutHotKeyTest, HoldingTheShortcutGivesOnePressAndOneRelease) {
    ASSERT_TRUE(hotKey.registerBinding(ShortcutBinding::initial));
    EXPECT_TRUE(hotKey.registerBinding(ShortcutBinding::initial)) << "registering again changes nothing";
    client.pressDefaultShortcut();
    client.press(space);  // auto-repeats while held
    client.press(space);
    client.releaseDefaultShortcut();
    ASSERT_TRUE(recorder.waitForCount(2));
    recorder.settle();
    EXPECT_EQ(recorder.kinds(), (std::vector{Kind::pressed, Kind::released}));

    client.pressDefaultShortcut();
    client.releaseDefaultShortcut();
    // The recorder keeps everything since the test began, so the second hold brings the count from
    // two to four.
    ASSERT_TRUE(recorder.waitForCount(4));
    EXPECT_EQ(recorder.kinds(), (std::vector{Kind::pressed, Kind::released, Kind::pressed, Kind::released}));
}

TEST_F(ShortcutHotKeyTest, RefusesBindingsOnlyTheListenerCanHear) {
    ASSERT_TRUE(hotKey.registerBinding(ShortcutBinding::initial));
    const ShortcutModifiers ctrlAlt(0xC0000);
    // A refusal also drops the binding registered before, so a caller cannot count on keeping the
    // old one.
    EXPECT_FALSE(hotKey.registerBinding(ShortcutBinding(std::nullopt, ctrlAlt)));
    EXPECT_FALSE(hotKey.registered());
    EXPECT_FALSE(hotKey.registerBinding(ShortcutBinding(std::uint16_t(61), ShortcutModifiers::option())));
    EXPECT_FALSE(hotKey.registerBinding(ShortcutBinding(std::uint16_t(96), ShortcutModifiers::function())));
    // The old grab went with the refused registration: another client may take it now.
    EXPECT_TRUE(client.grab(space, X11KeyMap::controlMask | X11KeyMap::mod1Mask));
}

TEST_F(ShortcutHotKeyTest, ACombinationAnotherApplicationGrabbedIsRefused) {
    ASSERT_TRUE(client.grab(space, X11KeyMap::controlMask | X11KeyMap::mod1Mask));
    EXPECT_FALSE(hotKey.registerBinding(ShortcutBinding::initial));
    EXPECT_FALSE(hotKey.registered());
    EXPECT_TRUE(hotKey.registerBinding(ShortcutBinding(std::uint16_t(49), ShortcutModifiers::command())));
}

TEST_F(ShortcutHotKeyTest, UnregisteringWhileHeldInterruptsAndTheLateReleaseIsIgnored) {
    ASSERT_TRUE(hotKey.registerBinding(ShortcutBinding::initial));
    client.pressDefaultShortcut();
    ASSERT_TRUE(recorder.waitForCount(1));
    // The press has been reported, so dropping the grab must close it with an interruption. The
    // key comes up only afterwards and must not add a release.
    hotKey.unregister();
    client.releaseDefaultShortcut();
    recorder.settle();
    EXPECT_EQ(recorder.kinds(), (std::vector{Kind::pressed, Kind::interrupted}));
}

TEST_F(ShortcutHotKeyTest, EscapeIsReportedOncePerPressWhileItCancels) {
    hotKey.setEscapeCancels(true);
    hotKey.setEscapeCancels(true);
    EXPECT_TRUE(hotKey.escapeRegistered());
    client.press(escape);
    client.press(escape);
    client.release(escape);
    ASSERT_TRUE(recorder.waitForCount(1));
    recorder.settle();
    EXPECT_EQ(recorder.kinds(), std::vector{Kind::escape});

    // One call turns off what two calls turned on: the setting is a state and not a count.
    hotKey.setEscapeCancels(false);
    EXPECT_FALSE(hotKey.escapeRegistered());
    client.tap(escape);
    recorder.settle();
    EXPECT_EQ(recorder.actions.size(), 1u);
}

}  // namespace
}  // namespace quillora
