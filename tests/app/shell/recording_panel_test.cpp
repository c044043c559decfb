/*
 * Checks where the recording panel goes and how its window behaves. The placement tests are pure
 * arithmetic on made-up screens. The panel test needs a running X11 display: it shows the real
 * window, reads its properties through xcb, and uses xdotool for focus and clicks. It is one long
 * sequence of show, click, hide, show again and screen change, and each step builds on the state
 * left by the one before.
 */
#include "app/shell/recording_panel.h"

#include "app/shell/panel_placement.h"
#include "design/accessibility_settings.h"
#include "support/media_tools.h"
#include "support/quick_screens.h"

#include <QDir>
#include <QGuiApplication>
#include <QQuickItem>
#include <QRasterWindow>
#include <QScreen>
#include <QTest>
#include <QtGui/qguiapplication_platform.h>

#include <gtest/gtest.h>
#include <xcb/xcb.h>

namespace quillora {
namespace {

using PanelPlacement::Screen;

// Each screen has its full area first and then the part left free by bars: A loses 27 pixels at
// the top, B 40 at the bottom. B is also shorter, so the space below y 800 on its side belongs to
// no screen.
const std::vector<Screen> twoScreens = {
    {QStringLiteral("A"), QRect(0, 0, 1920, 1080), QRect(0, 27, 1920, 1053)},
    {QStringLiteral("B"), QRect(1920, 0, 1280, 800), QRect(1920, 0, 1280, 760)},
};

TEST(PanelPlacement, TheScreenUnderTheMouseIsTheFirstHoldingItElseThePrimary) {
    EXPECT_EQ(PanelPlacement::screenUnder(twoScreens, QPoint(100, 100), 0), 0u);
    // The primary is 0 here, so the answer 1 can only come from the mouse position.
    EXPECT_EQ(PanelPlacement::screenUnder(twoScreens, QPoint(2000, 500), 0), 1u);
    // Below the second, smaller screen: on none of them.
    EXPECT_EQ(PanelPlacement::screenUnder(twoScreens, QPoint(2000, 900), 1), 1u);
    // With no primary there is no answer, whereas `place` falls back to the first screen.
    EXPECT_EQ(PanelPlacement::screenUnder(twoScreens, QPoint(2000, 900), std::nullopt), std::nullopt);
    EXPECT_EQ(PanelPlacement::screenUnder({}, QPoint(0, 0), 0), std::nullopt);
}

TEST(PanelPlacement, PlacesBottomCentreOnTheRecordedDisplayWithinItsVisibleFrame) {
    struct Case {
        const char* name;
        std::vector<Screen> screens;
        // Used when `display` names no present screen. "C" goes to B when the primary is 1, and to
        // the first screen, A, when there is none.
        std::optional<std::size_t> primary;
        // May be absent. In the last case it matches the screen with the null name rather than the
        // primary A, and `placedOn` is then absent too.
        std::optional<QString> display;
        // Rounded up to whole pixels and then cut to the visible frame: 360.4 by 111.5 becomes 361
        // by 112, and a width of 2500 becomes 1920.
        QSizeF size;
        QRect current;
        std::optional<QString> placedOn;
        // Absent when `current` already equals the computed frame, so the window isn't moved for
        // nothing.
        std::optional<QRect> frame;
    };
    // On A, a 360 by 112 panel gets x = (1920 - 360) / 2 = 780 and y = 1080 - 22 - 112 = 946. On
    // B, 400 by 150 gets x = 1920 + (1280 - 400) / 2 = 2360 and y = 760 - 22 - 150 = 588. A height
    // of 1040 on A would start at 1080 - 22 - 1040 = 18, above the visible frame, so the top is
    // held at 27 and the gap below shrinks.
    const Case cases[] = {
        {"first show on the first display",
         twoScreens,
         0,
         QStringLiteral("A"),
         {360, 112},
         {0, 0, 360, 112},
         QStringLiteral("A"),
         QRect(780, 946, 360, 112)},
        {"the second display",
         twoScreens,
         0,
         QStringLiteral("B"),
         {400, 150},
         {},
         QStringLiteral("B"),
         QRect(2360, 588, 400, 150)},
        {"the display is gone: the primary",
         twoScreens,
         1,
         QStringLiteral("C"),
         {360, 112},
         {},
         QStringLiteral("B"),
         QRect(2380, 626, 360, 112)},
        {"gone, and no primary: the first",
         twoScreens,
         std::nullopt,
         QStringLiteral("C"),
         {360, 112},
         {},
         QStringLiteral("A"),
         QRect(780, 946, 360, 112)},
        {"wider than the screen: cut and at its left",
         twoScreens,
         0,
         QStringLiteral("A"),
         {2500, 112},
         {},
         QStringLiteral("A"),
         QRect(0, 946, 1920, 112)},
        {"taller than the frame less 22: top at its top",
         twoScreens,
         0,
         QStringLiteral("A"),
         {360, 1040},
         {},
         QStringLiteral("A"),
         QRect(780, 27, 360, 1040)},
        {"taller than the frame: cut to it",
         twoScreens,
         0,
         QStringLiteral("A"),
         {360, 1200},
         {},
         QStringLiteral("A"),
         QRect(780, 27, 360, 1053)},
        {"a fractional size rounds up",
         twoScreens,
         0,
         QStringLiteral("A"),
         {360.4, 111.5},
         {},
         QStringLiteral("A"),
         QRect(780, 946, 361, 112)},
        {"an equal frame is not set again",
         twoScreens,
         0,
         QStringLiteral("B"),
         {400, 150},
         {2360, 588, 400, 150},
         QStringLiteral("B"),
         std::nullopt},
        {"two absent names are equal",
         {twoScreens[0], {QString(), QRect(0, 0, 800, 600), QRect(0, 0, 800, 600)}},
         0,
         std::nullopt,
         {400, 100},
         {},
         std::nullopt,
         QRect(200, 478, 400, 100)},
    };
    for (const auto& c : cases) {
        const auto placement = PanelPlacement::place(c.screens, c.primary, c.display, c.size, c.current);
        ASSERT_TRUE(placement) << c.name;
        EXPECT_EQ(placement->display, c.placedOn) << c.name;
        EXPECT_EQ(placement->frame, c.frame) << c.name;
    }
    EXPECT_EQ(PanelPlacement::place({}, std::nullopt, std::nullopt, {360, 112}, {}), std::nullopt);
}

// The atoms or cardinals of a window property.
std::vector<uint32_t> property(QWindow& window, const char* name) {
    // Gives a connection only when Qt runs on its xcb platform, so the callers need an X11
    // session.
    auto* connection = qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->connection();
    auto* atomReply =
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, uint16_t(strlen(name)), name), nullptr);
    const xcb_atom_t atom = atomReply->atom;
    // Replies from xcb are allocated with malloc and belong to the caller.
    free(atomReply);
    auto* reply = xcb_get_property_reply(
        connection,
        xcb_get_property(connection, 0, xcb_window_t(window.winId()), atom, XCB_GET_PROPERTY_TYPE_ANY, 0, 64), nullptr);
    std::vector<uint32_t> values;
    // A property that isn't set comes back with format 0, which leaves the list empty.
    if (reply && reply->format == 32) {
        const auto* data = static_cast<const uint32_t*>(xcb_get_property_value(reply));
        // The length is in bytes, so 8 bytes give two values.
        values.assign(data, data + xcb_get_property_value_length(reply) / 4);
    }
    free(reply);
    return values;
}

// Turns a name into the number the server uses for it, so that it can be compared with what
// `property` returns. The 0 passed with the request makes the server create a name it doesn't know
// yet.
uint32_t atomOf(const char* name) {
    auto* connection = qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->connection();
    auto* reply =
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, uint16_t(strlen(name)), name), nullptr);
    const uint32_t atom = reply->atom;
    free(reply);
    return atom;
}

// The engine and the model live in the fixture, so they outlast the panel, which is a local of the
// test body and whose window refers to both.
class RecordingPanelTest : public ::testing::Test {
protected:
    RecordingPanelTest() {
        engine.addImportPath(QStringLiteral("qrc:/"));
        CapsuleActions actions;
        actions.stop = [this] { ++stops; };
        actions.cancel = [] {};
        actions.dismiss = [] {};
        model.setActions(actions);
        model.setElapsed(3);
    }
    void listen() {
        DictationPresentation presentation;
        presentation.begin(QUuid::createUuid(), DictationPresentation::Phase::listening());
        model.setPresentation(presentation);
    }
    // Counts each window made, which lets the test tell a reused window from a new one. The
    // panel's size callback is moved into the indicator, which reports its size through it.
    RecordingPanel::Build build() {
        return [this](std::function<void(QSizeF)> sizeChanged) {
            ++builds;
            return std::make_unique<RecordingIndicator>(engine, model, std::move(sizeChanged), true);
        };
    }

    QQmlEngine engine;
    CapsuleModel model;
    AccessibilitySettings accessibility;
    int stops = 0;
    int builds = 0;
};

TEST_F(RecordingPanelTest, ShowsBottomCentreTwentyTwoUpFadedInAndKeepsTheFocusWhereItWas) {
    QRasterWindow other;
    other.setGeometry(0, 40, 300, 200);
    other.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&other));
    // Focus is set and read back through the X server, so the later comparison doesn't depend on
    // what Qt believes about it.
    test::toolOutput(QStringLiteral("xdotool"),
                     {QStringLiteral("windowfocus"), QStringLiteral("--sync"), QString::number(other.winId())});
    const QString focused = test::toolOutput(QStringLiteral("xdotool"), {QStringLiteral("getwindowfocus")});
    ASSERT_EQ(focused, QString::number(other.winId()));

    RecordingPanel panel(build(), accessibility);
    // The window is made on the first show. Hiding or resizing before that must neither build it
    // nor crash.
    EXPECT_EQ(panel.indicator(), nullptr);
    panel.hideIndicator();
    panel.resizeIndicator({400, 100});
    EXPECT_EQ(panel.indicator(), nullptr);

    listen();
    panel.showIndicator();
    auto* window = panel.indicator();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(window->errors().isEmpty()) << window->errors().toStdString();
    EXPECT_EQ(panel.fadeDuration(), 180);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    // The expected frame is computed from this size, so it must be known first.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window->reportedSize().isEmpty(); }, 3000));
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    const QSize size = window->reportedSize().toSize();
    const QRect expected((screen.width() - size.width()) / 2, screen.height() - 22 - size.height(), size.width(),
                         size.height());
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->geometry() == expected; }, 3000))
        << window->geometry().x() << "," << window->geometry().y() << " " << window->geometry().width() << "×"
        << window->geometry().height();
    EXPECT_EQ(panel.indicatorDisplay(), QGuiApplication::primaryScreen()->name());
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->opacity() == 1.0; }, 3000));
    window->grabWindow().save(
        QDir(test::screensFolder(QStringLiteral("shell"))).filePath(QStringLiteral("RecordingPanel-listening.png")));

    // On every workspace, above full-screen windows, never focused.
    const auto states = property(*window, "_NET_WM_STATE");
    EXPECT_NE(std::find(states.begin(), states.end(), atomOf("_NET_WM_STATE_STICKY")), states.end());
    EXPECT_NE(std::find(states.begin(), states.end(), atomOf("_NET_WM_STATE_ABOVE")), states.end());
    // This value means all desktops in the window manager hints.
    EXPECT_EQ(property(*window, "_NET_WM_DESKTOP"), std::vector<uint32_t>{0xFFFFFFFF});
    const auto types = property(*window, "_NET_WM_WINDOW_TYPE");
    ASSERT_FALSE(types.empty());
    // The types are listed in order of preference, so the first one counts.
    EXPECT_EQ(types.front(), atomOf("_NET_WM_WINDOW_TYPE_NOTIFICATION"));

    auto* stop = test::findItem(window->rootView(), QStringLiteral("button-stop"));
    ASSERT_NE(stop, nullptr);
    const QPoint global =
        window->mapToGlobal(stop->mapToScene(QPointF(stop->width() / 2, stop->height() / 2)).toPoint());
    // A real click through the X server, so the panel has the chance to take the focus. The
    // focused window must be the same afterwards.
    test::toolOutput(QStringLiteral("xdotool"),
                     {QStringLiteral("mousemove"), QString::number(global.x()), QString::number(global.y()),
                      QStringLiteral("click"), QStringLiteral("1")});
    ASSERT_TRUE(QTest::qWaitFor([this] { return stops == 1; }, 3000));
    EXPECT_EQ(test::toolOutput(QStringLiteral("xdotool"), {QStringLiteral("getwindowfocus")}), focused);

    // Hidden at once, kept, and a screen change while hidden moves nothing.
    panel.hideIndicator();
    EXPECT_FALSE(window->isVisible());
    // Moved away by hand, so that a placement made while hidden would show up as a changed
    // position.
    window->setPosition(5, 5);
    panel.screensChanged();
    EXPECT_EQ(window->position(), QPoint(5, 5));

    // The next show fades in again from clear, quicker under reduced motion, on the same window.
    accessibility.setReduceMotion(true);
    panel.showIndicator();
    EXPECT_EQ(panel.indicator(), window);
    EXPECT_EQ(builds, 1);
    // No events have been handled since the show, so the fade can't have finished yet.
    EXPECT_LT(window->opacity(), 1.0);
    EXPECT_EQ(panel.fadeDuration(), 100);
    // Checked without waiting: showing the panel must itself bring it back from 5, 5.
    EXPECT_EQ(window->geometry(), expected);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->opacity() == 1.0; }, 3000));

    // While it is up, a screen change places it again on its display with its size.
    window->setPosition(5, 5);
    panel.screensChanged();
    EXPECT_EQ(window->geometry(), expected);
    panel.hideIndicator();
}

}  // namespace
}  // namespace quillora
