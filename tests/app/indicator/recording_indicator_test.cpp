/*
 * Runs the real indicator window on an X display and checks its texts, its reported sizes, the
 * keyboard focus, its shape without a compositor and the motion of its layout. A test hands a
 * presentation to the model, the window follows the model, and the test turns the event loop until
 * the view has caught up. Results are read from the QML items by object name, from the size
 * callback, or from the X server over a connection of the test's own. The motion tests extend the
 * common fixture and record what the panel does between two settled layouts.
 */
#include "app/indicator/recording_indicator.h"

#include "design/quillora_design.h"
#include "desktop/x11/compositing_manager.h"
#include "pearl/pearl_renderer.h"
#include "presenting.h"
#include "support/media_tools.h"
#include "support/quick_screens.h"

#include <QDir>
#include <QQuickItem>
#include <QRasterWindow>
#include <QTest>

#include <gtest/gtest.h>
#include <xcb/shape.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <functional>

namespace quillora {
namespace {

using Phase = DictationPresentation::Phase;

// The texts of every visible item, walked through the visual tree, which holds the repeaters' items too.
QStringList texts(QQuickItem* root) {
    QStringList out;
    // Qt Quick's isVisible() is the effective visibility, so children of a hidden item are hidden
    // as well and the walk can stop here.
    if (!root->isVisible()) return out;
    // Asking for the property instead of a type catches labels, buttons and custom controls alike.
    // A text may therefore be listed twice, which does not matter to callers that only ask whether
    // it is there.
    const auto text = root->property("text");
    if (text.isValid() && !text.toString().isEmpty()) out << text.toString();
    for (auto* child : root->childItems()) out << texts(child);
    return out;
}

// Holds what an indicator needs around it. Tests create the indicator as a local, so it is
// destroyed before the engine and the model it refers to.
class RecordingIndicatorTest : public ::testing::Test {
protected:
    RecordingIndicatorTest() {
        engine.addImportPath(QStringLiteral("qrc:/"));
        // Stop is the one action whose use is counted; the others are set to do nothing.
        actions.stop = [this] { ++stops; };
        actions.cancel = [] {};
        actions.dismiss = [] {};
        actions.copy = [] {};
        actions.showInDictations = [] {};
        model.setActions(actions);
        // Seven seconds is what the listening case expects to read as "0:07".
        model.setElapsed(7);
    }
    ~RecordingIndicatorTest() override {
        // The orb's shaders compile once per process on a worker sharing the windows' contexts;
        // llvmpipe crashes when a test's window and context go while that compile runs.
        EXPECT_TRUE(QTest::qWaitFor([] { return PearlPipelines::state() != PearlPipelines::Shared::pending; }, 30000));
    }
    // Builds a fresh presentation with a new id on each call and hands over only its end state, so
    // the model never sees the listening step that test::presenting() goes through on the way.
    void show(const Phase& phase, const QString& transcript = {}) {
        model.setPresentation(test::presenting(phase, transcript));
    }
    // Waits for the layout to settle before taking the picture. A timeout is recorded as a failure
    // but the picture is still saved, which helps to see where the motion got stuck.
    QImage saved(RecordingIndicator& indicator, const QString& name) {
        auto* capsule = indicator.rootView()->findChild<QQuickItem*>(QStringLiteral("capsule"));
        EXPECT_TRUE(QTest::qWaitFor([&] { return !capsule->property("animating").toBool(); }, 5000))
            << name.toStdString();
        // Another 200 ms of event loop turns, so that the settled layout is also rendered before
        // the grab.
        for (int i = 0; i < 20; ++i) QTest::qWait(10);
        QImage image = indicator.grabWindow();
        image.save(QDir(test::screensFolder(QStringLiteral("indicator"))).filePath(name + QStringLiteral(".png")));
        return image;
    }

    QQmlEngine engine;
    CapsuleModel model;
    CapsuleActions actions;
    int stops = 0;
    std::vector<QSizeF> reported;
};

TEST_F(RecordingIndicatorTest, EachPhaseIsDrawnWithItsTextsAndTheOrb) {
    // The model has nothing to show yet, so creating the window must neither show it nor report a
    // size.
    RecordingIndicator indicator(engine, model, [this](QSizeF size) { reported.push_back(size); });
    ASSERT_TRUE(indicator.errors().isEmpty()) << indicator.errors().toStdString();
    EXPECT_FALSE(indicator.isVisible());
    EXPECT_TRUE(reported.empty());

    struct Case {
        Phase phase;
        QString transcript;
        QString name;
        QStringList expected;
    };
    // Each case lists texts that must be there; further texts do not fail it. In the failure case
    // the expected sentence is the one about the saved recording, not the "The model stopped."
    // that is passed in.
    const Case cases[] = {
        {Phase::listening(),
         {},
         QStringLiteral("listening"),
         {QStringLiteral("Listening"), QStringLiteral("0:07"), QStringLiteral("Cancel"), QStringLiteral("Stop")}},
        {Phase::listening(),
         QStringLiteral("the quick brown fox jumps over the lazy dog"),
         QStringLiteral("listening-transcript"),
         {QStringLiteral("the quick brown fox jumps over the lazy dog")}},
        {Phase::transcribing(),
         QStringLiteral("the quick brown fox"),
         QStringLiteral("transcribing"),
         {QStringLiteral("Finishing"), QStringLiteral("Cancel")}},
        {Phase::inserting(),
         QStringLiteral("the quick brown fox"),
         QStringLiteral("inserting"),
         {QStringLiteral("Pasting")}},
        {Phase::result({DictationResult::Kind::pasteSent,
                        QStringLiteral("Hello"),
                        QUuid::createUuid(),
                        QStringLiteral("Pasted"),
                        {}}),
         {},
         QStringLiteral("result-pasted"),
         {QStringLiteral("Pasted"), QStringLiteral("Disappears in a moment"), QStringLiteral("Copy")}},
        {Phase::result({DictationResult::Kind::copyRequired, QStringLiteral("Hello there"), QUuid::createUuid(),
                        QStringLiteral("Ready to copy"), QStringLiteral("No text field was focused.")}),
         {},
         QStringLiteral("result-copy"),
         {QStringLiteral("Ready to copy"), QStringLiteral("Done"), QStringLiteral("Show in Dictations"),
          QStringLiteral("No text field was focused.")}},
        {Phase::result(DictationResult::failure(QStringLiteral("Couldn’t transcribe"),
                                                QStringLiteral("The model stopped."), {}, QUuid::createUuid())),
         {},
         QStringLiteral("result-failure"),
         {QStringLiteral("Couldn’t transcribe"),
          QStringLiteral("The recording is saved in Dictations, so you can try again.")}},
    };
    // One indicator goes through all the cases, so each layout is also reached from the one before
    // it and not just from a new window.
    for (const auto& c : cases) {
        show(c.phase, c.transcript);
        ASSERT_TRUE(QTest::qWaitFor([&] { return indicator.isExposed(); }, 5000)) << c.name.toStdString();
        // This comes before the texts are read because it waits out the transition, during which
        // parts of the old layout can still be visible.
        const auto image = saved(indicator, c.name);
        const auto shown = texts(indicator.rootView());
        for (const auto& text : c.expected)
            EXPECT_TRUE(shown.contains(text)) << c.name.toStdString() << ": " << text.toStdString();
        auto* capsule = indicator.rootView()->findChild<QQuickItem*>(QStringLiteral("capsule"));
        ASSERT_NE(capsule, nullptr);
        // The window is 40 larger than the capsule in both directions, and the size given to the
        // host includes that padding.
        EXPECT_EQ(indicator.reportedSize(), QSizeF(capsule->implicitWidth() + 40, capsule->implicitHeight() + 40));
        // The grab is measured in device pixels, so this holds at a device pixel ratio of 1.
        EXPECT_EQ(image.width(), int(capsule->implicitWidth() + 40));
    }
    ASSERT_FALSE(reported.empty());
    // A default-constructed presentation has nothing to show, which hides the window.
    model.setPresentation(DictationPresentation());
    const auto count = reported.size();
    EXPECT_FALSE(indicator.isVisible());
    EXPECT_EQ(reported.size(), count);
}

TEST_F(RecordingIndicatorTest, TheIndicatorReportsANewSizeWhenThePanelWidens) {
    RecordingIndicator indicator(engine, model, [this](QSizeF size) { reported.push_back(size); });
    show(Phase::listening());
    ASSERT_TRUE(QTest::qWaitFor([this] { return !reported.empty(); }, 3000));
    // While listening without live text the panel is 360 wide, and the window adds 40, which makes
    // 400.
    EXPECT_EQ(reported[0].width(), 360 + 40);
    // Transcribing widens the panel to 400 even with no transcript, so the next width is 440.
    show(Phase::transcribing());
    // The column lays out on the next polish; the new size follows it.
    ASSERT_TRUE(QTest::qWaitFor([this] { return reported.back().width() == 400 + 40; }, 3000));
    EXPECT_GE(reported.size(), 2u);
}

TEST_F(RecordingIndicatorTest, ClickingStopLeavesTheFocusOnTheOtherWindow) {
    QRasterWindow other;
    // Placed lower on the screen than the indicator, which goes to the origin, so that both can be
    // seen and clicked.
    other.setGeometry(0, 300, 300, 200);
    other.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&other));
    // The focus is set through the X server, and --sync waits until it has really moved.
    test::toolOutput(QStringLiteral("xdotool"),
                     {QStringLiteral("windowfocus"), QStringLiteral("--sync"), QString::number(other.winId())});
    // Asserted first, since the comparison at the end proves nothing unless the other window had
    // the focus to lose.
    ASSERT_EQ(test::toolOutput(QStringLiteral("xdotool"), {QStringLiteral("getwindowfocus")}),
              QString::number(other.winId()));

    RecordingIndicator indicator(engine, model);
    indicator.setPosition(0, 0);
    show(Phase::listening());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&indicator));
    // Gives the layout time to settle, because the button's position is read once and then clicked
    // blindly.
    QTest::qWait(100);
    auto* stop = test::findItem(indicator.rootView(), QStringLiteral("button-stop"));
    ASSERT_NE(stop, nullptr);
    // From the button's middle to window coordinates, then to the screen coordinates that xdotool
    // needs.
    const QPointF local = stop->mapToScene(QPointF(stop->width() / 2, stop->height() / 2));
    const QPoint global = indicator.mapToGlobal(local.toPoint());
    // A pointer click through the X server passes through the same focus handling as a user's
    // click; an event posted inside Qt would skip it.
    test::toolOutput(QStringLiteral("xdotool"),
                     {QStringLiteral("mousemove"), QString::number(global.x()), QString::number(global.y()),
                      QStringLiteral("click"), QStringLiteral("1")});
    // Once the action has run the click has been fully handled, so the focus read next is the one
    // that the click left behind.
    ASSERT_TRUE(QTest::qWaitFor([this] { return stops == 1; }, 3000));
    EXPECT_EQ(test::toolOutput(QStringLiteral("xdotool"), {QStringLiteral("getwindowfocus")}),
              QString::number(other.winId()));
}

// The capsule's parts that move, by the names the view gives them.
struct CapsuleParts {
    // The pointers are borrowed from the view and hold only while the indicator lives. A name the
    // view does not have gives null, so tests assert found() before using any part.
    explicit CapsuleParts(RecordingIndicator& indicator)
        : capsule(test::findItem(indicator.rootView(), QStringLiteral("capsule"))),
          panel(test::findItem(indicator.rootView(), QStringLiteral("capsulePanel"))),
          transcript(test::findItem(indicator.rootView(), QStringLiteral("transcriptBlock"))),
          buttons(test::findItem(indicator.rootView(), QStringLiteral("buttonBlock"))),
          orb(test::findItem(indicator.rootView(), QStringLiteral("capsuleOrb"))) {}
    [[nodiscard]] bool found() const { return capsule && panel && transcript && buttons && orb; }
    [[nodiscard]] bool animating() const { return capsule->property("animating").toBool(); }
    QQuickItem* capsule;
    QQuickItem* panel;
    QQuickItem* transcript;
    QQuickItem* buttons;
    QQuickItem* orb;
};

// What the X server shows of a window: its bounding shape, or its whole frame when it has none.
QRegion boundingShape(xcb_connection_t* connection, xcb_window_t window) {
    auto* extents = xcb_shape_query_extents_reply(connection, xcb_shape_query_extents(connection, window), nullptr);
    // Copied out because the reply is freed before the flag is used for the last time. A failed
    // query counts as unshaped and ends in an empty region.
    const bool shaped = extents && extents->bounding_shaped;
    QRegion region;
    if (extents && !shaped)
        region = QRegion(extents->bounding_shape_extents_x, extents->bounding_shape_extents_y,
                         extents->bounding_shape_extents_width, extents->bounding_shape_extents_height);
    free(extents);
    if (!shaped) return region;
    auto* reply = xcb_shape_get_rectangles_reply(
        connection, xcb_shape_get_rectangles(connection, window, XCB_SHAPE_SK_BOUNDING), nullptr);
    if (!reply) return region;
    // Points into the reply, so the reply is freed only after the loop.
    const xcb_rectangle_t* rectangles = xcb_shape_get_rectangles_rectangles(reply);
    for (int i = 0; i < xcb_shape_get_rectangles_rectangles_length(reply); ++i)
        region += QRect(rectangles[i].x, rectangles[i].y, rectangles[i].width, rectangles[i].height);
    free(reply);
    return region;
}

// What the screen shows where the window is, as a user without a compositor sees it.
QImage onScreen(xcb_connection_t* connection, const QRect& frame) {
    // Reading from the root window gives the pixels as they stand on the screen, including
    // whatever covers the indicator. Asking the indicator for its own picture would not show the
    // cut.
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    auto* reply = xcb_get_image_reply(
        connection,
        xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, root, std::int16_t(frame.x()), std::int16_t(frame.y()),
                      std::uint16_t(frame.width()), std::uint16_t(frame.height()), ~0u),
        nullptr);
    // The server refuses a rectangle that reaches beyond the screen, and the result is then a null
    // image.
    if (!reply) return {};
    // This image only wraps the reply's memory, four bytes to a pixel, so a deep copy is taken
    // before the reply is freed.
    QImage image(xcb_get_image_data(reply), frame.width(), frame.height(), QImage::Format_RGB32);
    QImage copy = image.copy();
    free(reply);
    return copy;
}

// On a desktop without a compositing manager the window is cut to the orb's disc and the panel's
// rounded rectangle, both drawn solid; a compositor that starts later gets the whole window back
// with its glass, and one that quits leaves the cut window again.
TEST_F(RecordingIndicatorTest, WithoutACompositorTheWindowTakesTheCapsulesShape) {
    // A second client beside Qt's own connection: it sees the shape as the server holds it, and it
    // can play the compositing manager.
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    ASSERT_FALSE(xcb_connection_has_error(connection));
    CompositingManager compositing;
    // The first half needs a display without a compositor; on one that has it, the window would
    // never be cut.
    ASSERT_FALSE(compositing.isRunning()) << "the tests' display runs no compositor";
    RecordingIndicator indicator(engine, model, {}, false, &compositing);
    indicator.setPosition(0, 0);
    show(Phase::listening());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&indicator));
    CapsuleParts parts(indicator);
    ASSERT_TRUE(parts.found());
    auto* solid = test::findItem(parts.panel, QStringLiteral("panelSolid"));
    ASSERT_NE(solid, nullptr);
    const auto xWindow = xcb_window_t(indicator.winId());

    // Scene coordinates start at the window's corner, as those of its bounding shape do, so the
    // two can be compared directly.
    const QRectF panel = test::sceneRect(parts.panel);
    const QRectF orb = test::sceneRect(parts.orb);
    struct Point {
        const char* name;
        QPointF at;
        bool shown;
    };
    // `shown` is the answer for the cut window; with a compositor each point belongs to the
    // window. The corner points lie inside an item's box but outside its rounding: (2, 2) is cut
    // off once (r − 2)·√2 > r, which is any radius above about 6.8.
    const Point points[] = {
        {"the window's corner", {1, 1}, false},
        {"the padding beside the panel", {panel.left() - 5, panel.center().y()}, false},
        {"just inside the panel's rounded corner", panel.topLeft() + QPointF(2, 2), false},
        {"the panel's middle", panel.center(), true},
        {"the panel's straight edge", {panel.center().x(), panel.top() + 1}, true},
        {"the orb's middle", orb.center(), true},
        {"the orb box's corner", orb.topLeft() + QPointF(4, 4), false},
    };
    // Owning the selection is what a compositing manager does when it starts.
    xcb_window_t owner = XCB_WINDOW_NONE;
    const auto composite = [&](bool running) {
        // 13 is the length of the name, and S0 stands for screen 0. The 0 before it creates the
        // atom if no client has used it yet.
        auto* atom = xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, 13, "_NET_WM_CM_S0"), nullptr);
        ASSERT_NE(atom, nullptr);
        if (running) {
            owner = xcb_generate_id(connection);
            const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
            // An input-only window that is never mapped: it draws nothing and exists just to own
            // the selection.
            xcb_create_window(connection, XCB_COPY_FROM_PARENT, owner, root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                              XCB_COPY_FROM_PARENT, 0, nullptr);
            xcb_set_selection_owner(connection, owner, atom->atom, XCB_CURRENT_TIME);
        } else {
            // The server clears a selection when its owner window is destroyed, which is also what
            // happens when a real compositing manager exits.
            xcb_destroy_window(connection, owner);
        }
        free(atom);
        // xcb keeps requests in a buffer. Without the flush the server might not hear of the
        // change, and the wait below would run out.
        xcb_flush(connection);
        EXPECT_TRUE(QTest::qWaitFor([&] { return compositing.isRunning() == running; }, 5000));
    };
    // Checks the view's side first, then the server's. The solid panel and the opaque orb go
    // together with the cut window, as there is nothing to blend glass with.
    const auto expectShape = [&](bool composited, const char* step) {
        SCOPED_TRACE(step);
        EXPECT_EQ(indicator.composited(), composited);
        EXPECT_EQ(solid->isVisible(), !composited);
        EXPECT_EQ(parts.orb->property("opaque").toBool(), !composited);
        QRegion shape;
        // The shape reaches the server some time after the property changes, so it is polled.
        // Point (1, 1) tells the two states apart: it is in the whole window but never in the cut
        // one.
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                shape = boundingShape(connection, xWindow);
                return shape.contains(QPoint(1, 1)) == composited;
            },
            5000));
        // Uses the shape from the last poll, so after a timeout the failures name the points that
        // are wrong.
        for (const auto& point : points)
            EXPECT_EQ(shape.contains(point.at.toPoint()), composited || point.shown) << point.name;
    };

    expectShape(false, "no compositor");
    // Lets the solid panel get to the screen before it is read.
    for (int i = 0; i < 10; ++i) QTest::qWait(15);
    const QImage seen = onScreen(connection, indicator.geometry());
    seen.save(
        QDir(test::screensFolder(QStringLiteral("indicator"))).filePath(QStringLiteral("listening-no-compositor.png")));
    // Eight pixels in from the left edge at mid-height, well past the edge itself. The picture was
    // taken at the window's frame, so window coordinates fit it.
    EXPECT_EQ(QColor(seen.pixel(QPoint(int(panel.left()) + 8, int(panel.center().y())))).rgb(),
              QuilloraDesign::shared()->canvas().rgb())
        << "the panel is drawn solid";
    composite(true);
    expectShape(true, "a compositor started");
    composite(false);
    expectShape(false, "the compositor quit");
    xcb_disconnect(connection);
}

// Strictly between two values, in either order.
bool between(double value, double a, double b) { return value > std::min(a, b) && value < std::max(a, b); }

// Every value the panel and the box take while the layout moves, one per animation frame, and a
// picture of a frame on the way.
struct MotionRecord {
    // Filled from change signals, so a value that stays the same leaves no entry and the starting
    // value is not included.
    std::vector<double> widths, heights, boxOpacities;
    // Stays null when no frame was caught between the two widths.
    QImage middle;
};

class CapsuleMotionTest : public RecordingIndicatorTest {
protected:
    // The setting lives in a design object shared by the whole process. It is put back here so
    // that a failed assertion, which leaves the test early, cannot pass the short ease-out on to
    // later tests.
    ~CapsuleMotionTest() override { QuilloraDesign::shared()->accessibility()->setReduceMotion(false); }

    // Runs the transition that `change` starts to its end, recording it.
    MotionRecord record(RecordingIndicator& indicator, CapsuleParts& parts, const std::function<void()>& change,
                        const QString& name) {
        MotionRecord out;
        // The connections are tied to this object and end with it, so no signal can write to the
        // record after this method returns.
        QObject scope;
        QObject::connect(parts.panel, &QQuickItem::widthChanged, &scope,
                         [&] { out.widths.push_back(parts.panel->width()); });
        QObject::connect(parts.panel, &QQuickItem::heightChanged, &scope,
                         [&] { out.heights.push_back(parts.panel->height()); });
        QObject::connect(parts.transcript, &QQuickItem::opacityChanged, &scope,
                         [&] { out.boxOpacities.push_back(parts.transcript->opacity()); });
        change();
        // If `change` already moved the panel, the first recorded width serves as the start;
        // otherwise the panel still has its old width.
        const double from = out.widths.empty() ? parts.panel->width() : out.widths.front();
        // The implicit width is already the settled one while the panel is still on its way. From
        // 400 to 360, a frame at 380 counts as the middle.
        const double to = parts.capsule->implicitWidth();
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                // Takes only the first frame on the way, as each grab costs time that the running
                // animation does not wait for.
                if (out.middle.isNull() && between(parts.panel->width(), from, to)) {
                    out.middle = indicator.grabWindow();
                    out.middle.save(QDir(test::screensFolder(QStringLiteral("indicator-motion")))
                                        .filePath(name + QStringLiteral("-middle.png")));
                }
                return !parts.animating();
            },
            5000));
        indicator.grabWindow().save(
            QDir(test::screensFolder(QStringLiteral("indicator-motion"))).filePath(name + QStringLiteral("-end.png")));
        return out;
    }
};

TEST_F(CapsuleMotionTest, ANewPhaseMovesTheWholeLayoutWithTheDesignSpring) {
    RecordingIndicator indicator(engine, model, [this](QSizeF size) { reported.push_back(size); });
    show(Phase::listening(), QStringLiteral("the quick brown fox"));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&indicator));
    CapsuleParts parts(indicator);
    ASSERT_TRUE(parts.found());
    // Appearing is the host's to show; the layout is in place at once.
    EXPECT_FALSE(parts.animating());
    EXPECT_EQ(parts.panel->width(), 400);
    EXPECT_EQ(parts.capsule->property("transitionDuration").toInt(), CapsuleTransition::duration(false));

    // A longer live text in the same phase grows the box at once.
    const double shortHeight = parts.panel->height();
    // This is a new dictation id but the same phase with the box still open, so the layout must
    // not animate.
    show(Phase::listening(), QString(100, QLatin1Char('w')));
    EXPECT_FALSE(parts.animating());
    EXPECT_EQ(parts.transcript->height(), 66 + 24);
    EXPECT_EQ(parts.panel->height(), shortHeight + 18);

    // Stopping to a result that passes: the box fades, the panel narrows and shortens, the buttons rise.
    const QSizeF from(parts.panel->width(), parts.panel->height());
    const double buttonsFrom = parts.buttons->y();
    const auto motion = record(
        indicator, parts,
        [&] {
            show(Phase::result(
                {DictationResult::Kind::pasteSent, {}, QUuid::createUuid(), QStringLiteral("Pasted"), {}}));
            // These checks run inside `change`, before record() turns the event loop, so no
            // animation frame can have run yet.
            EXPECT_TRUE(parts.animating());
            // The host gets the settled width at once; the panel has not moved yet.
            EXPECT_EQ(reported.back().width(), 360 + 40);
            EXPECT_EQ(parts.panel->width(), from.width());
            EXPECT_EQ(parts.transcript->opacity(), 1);
        },
        QStringLiteral("collapse"));
    // The capsule is 104 taller than its panel, so that is taken off to get the panel's settled
    // height and put back for the window's size below.
    const QSizeF to(parts.capsule->implicitWidth(), parts.capsule->implicitHeight() - 104);
    // `place` is where the buttons will come to rest; `y` is where they are in the current frame.
    const double buttonsTo = parts.buttons->property("place").toDouble();
    EXPECT_EQ(reported.back(), QSizeF(to.width() + 40, to.height() + 104 + 40));
    EXPECT_EQ(to.width(), 360);
    EXPECT_LT(to.height(), from.height());
    EXPECT_LT(buttonsTo, buttonsFrom);

    // It went by frames through the sizes between, and the box faded rather than vanished.
    EXPECT_TRUE(std::any_of(motion.widths.begin(), motion.widths.end(),
                            [&](double w) { return between(w, from.width(), to.width()); }));
    EXPECT_TRUE(std::any_of(motion.heights.begin(), motion.heights.end(),
                            [&](double h) { return between(h, from.height(), to.height()); }));
    EXPECT_TRUE(
        std::any_of(motion.boxOpacities.begin(), motion.boxOpacities.end(), [](double o) { return between(o, 0, 1); }));
    EXPECT_FALSE(motion.middle.isNull());

    // Exact equality works because the easing gives exactly 1 at its end, though the spring itself
    // is still a little off there.
    EXPECT_EQ(QSizeF(parts.panel->width(), parts.panel->height()), to);
    EXPECT_FALSE(parts.transcript->isVisible());
    EXPECT_EQ(parts.buttons->y(), buttonsTo);
    // The orb sits centred over the settled panel.
    EXPECT_DOUBLE_EQ(parts.orb->parentItem()->x() + 48, to.width() / 2);
}

TEST_F(CapsuleMotionTest, WithReduceMotionTheLayoutTakesTheShortEaseOut) {
    // Set before the indicator is created, so that the view starts out with the short duration.
    QuilloraDesign::shared()->accessibility()->setReduceMotion(true);
    RecordingIndicator indicator(engine, model);
    show(Phase::listening());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&indicator));
    CapsuleParts parts(indicator);
    ASSERT_TRUE(parts.found());
    EXPECT_EQ(parts.capsule->property("transitionDuration").toInt(), 100);
    const double from = parts.panel->width();
    EXPECT_FALSE(parts.transcript->isVisible());

    // The widths recorded here are checked against both ends below. Over these 40 pixels the
    // spring would swing out to about 400.4 and be caught.
    const auto motion = record(
        indicator, parts,
        [&] {
            show(Phase::transcribing(), QStringLiteral("the quick brown fox"));
            EXPECT_TRUE(parts.animating());
        },
        QStringLiteral("reduced-expand"));
    EXPECT_EQ(from, 360);
    EXPECT_EQ(parts.panel->width(), 400);
    EXPECT_EQ(parts.transcript->opacity(), 1);
    // An ease-out never passes its end, where the spring overshoots.
    for (const double w : motion.widths) EXPECT_TRUE(w >= 360 && w <= 400) << w;
}

}  // namespace
}  // namespace quillora
