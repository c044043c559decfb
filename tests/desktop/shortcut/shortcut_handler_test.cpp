/*
 * Feeds real key events from a virtual X server, and a few hand-made actions, to a ShortcutHandler
 * and checks what it asks of the application. Keys go from the X11 test client to the listener
 * that ShortcutSettings has picked, reach the handler as actions, and end up as strings in
 * Application::calls. The parameterised tests run once for each listener and share one server per
 * suite, while settings, handler and clock are new for each test. Delivery is asynchronous, so the
 * tests wait for a number of calls before they compare.
 */
#include "desktop/shortcut/shortcut_handler.h"

#include "desktop/shortcut/shortcut_settings.h"
#include "foundation/defaults.h"
#include "support/fake_clock.h"
#include "support/xvfb_fixture.h"
#include "x11_test_client.h"

#include <gtest/gtest.h>

#include <memory>

namespace quillora {
namespace {

using test::ActionRecorder;
using test::X11TestClient;
using test::XvfbFixture;
using Kind = ShortcutAction::Kind;

using namespace test::keys;

// The application's side: what the handler asked for, and whether a dictation records.
struct Application {
    // Answers the handler's question whether a dictation records, and is changed by the handler's
    // own begin, finish and cancel, so the two sides stay in step.
    bool recording = false;
    std::vector<QString> calls;

    ShortcutHandler::Actions actions() {
        // The callbacks hold a pointer to this object, so it must neither move nor be destroyed
        // while a handler still uses them.
        return {
            [this] { return recording; },
            [this] {
                calls.push_back(QStringLiteral("begin"));
                recording = true;
            },
            [this] {
                calls.push_back(QStringLiteral("finish"));
                recording = false;
            },
            [this](ShortcutCancelReason reason) {
                calls.push_back(QStringLiteral("cancel %1").arg(int(reason)));
                recording = false;
            },
            [this] { calls.push_back(QStringLiteral("accessibilityLost")); },
        };
    }
};

const QString cancelled = QStringLiteral("cancel %1").arg(int(ShortcutCancelReason::cancelled));
const QString interrupted = QStringLiteral("cancel %1").arg(int(ShortcutCancelReason::shortcutInterrupted));

class ShortcutHandlerTest : public testing::TestWithParam<bool> {
protected:
    static void SetUpTestSuite() { server = std::make_unique<XvfbFixture>(); }
    static void TearDownTestSuite() { server.reset(); }

    void SetUp() override {
        ASSERT_TRUE(client.isConnected());
        settings = std::make_unique<ShortcutSettings>(
            *defaults, ShortcutKeyboard::live(server->display()),
            ShortcutSettings::Services{server->display(), [] { return true; }, {}, clock.clock()});
        handler = std::make_unique<ShortcutHandler>(*settings, app.actions(), clock.clock());
        handler->start();
        // The parameter picks the listener: the raw-event listener with Accessibility, else the grab.
        settings->refresh(GetParam());
        // The grab is available as soon as refresh() returns, but the raw-event listener reports
        // it later, so keys must not be sent before this wait ends.
        ASSERT_TRUE(waitUntil([&] { return settings->available(); }));
    }

    bool waitUntil(const std::function<bool()>& done) { return test::waitUntil(done); }
    // Returns as soon as at least `count` calls are in, so a test that must rule out a surplus
    // call has to settle and compare the whole list.
    bool waitForCalls(int count) {
        return waitUntil([&] { return app.calls.size() >= std::size_t(count); });
    }

    static inline std::unique_ptr<XvfbFixture> server;
    std::unique_ptr<Defaults> defaults = Defaults::inMemory();
    test::FakeClock clock{100.0};
    Application app;
    X11TestClient client{server->display()};
    std::unique_ptr<ShortcutSettings> settings;
    std::unique_ptr<ShortcutHandler> handler;
};

TEST_P(ShortcutHandlerTest, HoldingTheShortcutDictatesUntilItIsReleasedWithoutRepeatsInBetween) {
    handler->start();  // a second start adds no second consumer
    client.pressDefaultShortcut();
    client.press(space);  // auto-repeats
    client.press(space);
    ASSERT_TRUE(waitForCalls(1));
    client.releaseDefaultShortcut();
    ASSERT_TRUE(waitForCalls(2));
    test::settle();
    EXPECT_EQ(app.calls, (std::vector<QString>{QStringLiteral("begin"), QStringLiteral("finish")}));
}

TEST_P(ShortcutHandlerTest, InBothModesAShortReleaseLatchesAndALongOneFinishes) {
    settings->setMode(DictationTriggerMode::both);
    // The limit of 0.3 seconds belongs to the long side: 0.299 latches and 0.3 finishes.
    const struct {
        double heldFor;
        bool latches;
    } cases[] = {{0.299, true}, {0.3, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.heldFor);
        app.calls.clear();
        // From zero, so the release lands on the limit itself and not a rounding error beside it.
        clock.set(0.0);
        client.pressDefaultShortcut();
        // The press must be handled while the clock still reads 0; handled after the clock moved
        // to 0.299, it would measure as held for 0 seconds.
        ASSERT_TRUE(waitForCalls(1));
        clock.set(c.heldFor);
        client.releaseDefaultShortcut();
        if (!c.latches) {
            ASSERT_TRUE(waitForCalls(2));
            EXPECT_EQ(app.calls.back(), QStringLiteral("finish"));
            EXPECT_FALSE(settings->escapeCancels());
            continue;
        }
        // Latched: Escape now cancels, through whichever listener is in use.
        ASSERT_TRUE(waitUntil([&] { return settings->escapeCancels(); }));
        EXPECT_EQ(app.calls.size(), 1u);
        test::settle(std::chrono::milliseconds(50));
        client.tap(escape);
        ASSERT_TRUE(waitForCalls(2));
        EXPECT_EQ(app.calls.back(), cancelled);
        // The callback has cleared `recording`, and these two calls bring the handler in line with
        // it, so Escape stops cancelling before the next round.
        handler->reset();
        handler->recordingChanged();
        EXPECT_FALSE(settings->escapeCancels());
    }
}

TEST_P(ShortcutHandlerTest, InToggleModeOnePressStartsAndTheNextFinishes) {
    settings->setMode(DictationTriggerMode::toggle);
    client.pressDefaultShortcut();
    client.releaseDefaultShortcut();
    // One call after a full press and release: in this mode the release adds nothing, and the next
    // press finishes because `recording` is now true.
    ASSERT_TRUE(waitForCalls(1));
    client.pressDefaultShortcut();
    client.releaseDefaultShortcut();
    ASSERT_TRUE(waitForCalls(2));
    test::settle();
    EXPECT_EQ(app.calls, (std::vector<QString>{QStringLiteral("begin"), QStringLiteral("finish")}));
}

INSTANTIATE_TEST_SUITE_P(EitherListener, ShortcutHandlerTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                             return info.param ? std::string("RawEvents") : std::string("Grab");
                         });

// Runs on the real clock, so the first tap latches only because its press and release follow each
// other within the 0.3 second limit. The second tap then finishes the latched dictation.
TEST(ShortcutHandler, ALoneModifierTappedTwiceTogglesADictation) {
    XvfbFixture server;
    auto defaults = Defaults::inMemory();
    ShortcutSettings settings(*defaults, ShortcutKeyboard::live(server.display()),
                              {server.display(), [] { return true; }, {}, UptimeClock()});
    Application app;
    ShortcutHandler handler(settings, app.actions());
    handler.start();
    settings.setMode(DictationTriggerMode::both);
    // A modifier without a key cannot be grabbed, so the raw-event listener has to be in use for
    // the binding applied below.
    settings.refresh(true);
    settings.propose(ShortcutBinding(rightAlt, ShortcutModifiers::option()), QUuid::createUuid());
    (void)settings.apply();
    ASSERT_TRUE(test::waitUntil([&] { return settings.available(); }));
    X11TestClient client(server.display());
    client.tap(rightAlt);
    ASSERT_TRUE(test::waitUntil([&] { return app.calls.size() == 1; }));
    EXPECT_TRUE(handler.trigger().latched());
    client.tap(rightAlt);
    ASSERT_TRUE(test::waitUntil([&] { return app.calls.size() == 2; }));
    EXPECT_EQ(app.calls, (std::vector<QString>{QStringLiteral("begin"), QStringLiteral("finish")}));
}

// Actions handed to the handler directly, as the stream delivers them.
TEST(ShortcutHandler, RoutesListenerReportsAndStopsHandlingOnceStopped) {
    auto defaults = Defaults::inMemory();
    ShortcutSettings settings(*defaults, ShortcutKeyboard::live(QStringLiteral(":999")),
                              {QStringLiteral(":999"), [] { return true; }, {}, UptimeClock()});
    Application app;
    test::FakeClock clock;
    ShortcutHandler handler(settings, app.actions(), clock.clock());

    handler.handle(ShortcutAction::of(Kind::interrupted));
    EXPECT_EQ(app.calls, std::vector<QString>{interrupted}) << "cancelled even with nothing recording";

    // A capture becomes a proposal under a fresh id, so capturing the same combination twice still
    // makes two distinct proposals.
    handler.handle(ShortcutAction::captured(ShortcutBinding(std::uint16_t(40), ShortcutModifiers::control())));
    const auto first = settings.proposal()->id;
    handler.handle(ShortcutAction::captured(ShortcutBinding(std::uint16_t(40), ShortcutModifiers::control())));
    EXPECT_NE(settings.proposal()->id, first);

    handler.handle(ShortcutAction::of(Kind::escape));
    EXPECT_EQ(app.calls.size(), 1u) << "Escape without a latched dictation does nothing";

    // A mode chosen while recording waits for the next dictation.
    handler.handle(ShortcutAction::of(Kind::pressed));
    // The press was taken in hold mode, where a release finishes. Had the change to toggle applied
    // at once, the release would have done nothing and the last call would still be begin.
    settings.setMode(DictationTriggerMode::toggle);
    handler.handle(ShortcutAction::of(Kind::released));
    EXPECT_EQ(app.calls.back(), QStringLiteral("finish"));

    handler.handle(ShortcutAction::of(Kind::accessibilityLost));
    EXPECT_EQ(app.calls.back(), QStringLiteral("accessibilityLost"));

    handler.start();
    handler.stop();
    // Goes into the stream rather than to handle(), so a consumer left behind by start() would
    // turn it into a begin.
    settings.actions().yield(ShortcutAction::of(Kind::pressed));
    test::settle();
    EXPECT_EQ(app.calls.back(), QStringLiteral("accessibilityLost"));
}

}  // namespace
}  // namespace quillora
