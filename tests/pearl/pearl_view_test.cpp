#include "pearl/pearl_view.h"

#include "pearl/pearl_renderer.h"
#include "shader_libraries.h"
#include "support/quick_screens.h"
#include "support/temp_folder.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QProcess>
#include <QQmlExtensionPlugin>
#include <QRasterWindow>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <algorithm>

Q_IMPORT_QML_PLUGIN(Quillora_PearlPlugin)

namespace quillora {
namespace {

bool xdotool(const QStringList& arguments) { return QProcess::execute(QStringLiteral("xdotool"), arguments) == 0; }

class PearlViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(scene.ok()) << scene.errors().toStdString();
        view = scene.root()->findChild<PearlView*>(QStringLiteral("pearlView"));
        ASSERT_NE(view, nullptr);
        ASSERT_TRUE(QTest::qWaitFor([this] { return view->onScreen(); }, 5000));
        ASSERT_FALSE(view->unavailable());
        ASSERT_TRUE(QTest::qWaitFor([this] { return view->framesDrawn() > 0; }, 5000));
    }
    // Waits for the orb to stop, then for it to come back and draw exactly one frame at once.
    void expectHiddenThenOneFrameOnReturn(const std::function<void()>& hide, const std::function<void()>& show) {
        hide();
        ASSERT_TRUE(QTest::qWaitFor([this] { return !view->onScreen(); }, 5000));
        EXPECT_FALSE(view->looping());
        QTest::qWait(50);  // a frame handed over just before the report may still land
        const int hiddenFrames = view->framesDrawn();
        QTest::qWait(100);
        EXPECT_EQ(view->framesDrawn(), hiddenFrames);  // nothing drawn while hidden
        show();
        ASSERT_TRUE(QTest::qWaitFor([this] { return view->onScreen(); }, 5000));
        EXPECT_TRUE(QTest::qWaitFor([&] { return view->framesDrawn() > hiddenFrames; }, 5000));
        EXPECT_TRUE(view->looping());  // listening on screen animates again
    }

    test::QuickScene scene{
        QUrl::fromLocalFile(QStringLiteral(QUILLORA_TEST_DATA "/OrbScene.qml")), {}, QSize(300, 300)};
    PearlView* view = nullptr;
};

TEST_F(PearlViewTest, AListeningOrbOnScreenAnimatesAndIsSaved) {
    EXPECT_TRUE(view->looping());
    const int before = view->framesDrawn();
    EXPECT_TRUE(QTest::qWaitFor([&] { return view->framesDrawn() >= before + 5; }, 5000));
    const auto image = scene.save(QStringLiteral("pearl"), QStringLiteral("orb-in-window"));
    const auto centre = image.pixelColor(148 * image.width() / 300, 68 * image.height() / 300);
    const auto background = image.pixelColor(5, 290 * image.height() / 300);
    EXPECT_NE(centre, background);
}

TEST_F(PearlViewTest, UnmappingTheWindowStopsTheLoop) {
    const QString id = QString::number(scene.window()->winId());
    expectHiddenThenOneFrameOnReturn(
        [&] {
            ASSERT_TRUE(xdotool({QStringLiteral("windowunmap"), id}));
        },
        [&] {
            ASSERT_TRUE(xdotool({QStringLiteral("windowmap"), id}));
        });
}

// Qt hands every X event it does not handle itself to Xlib, whose bookkeeping the render thread
// shares: the covering is seen on the reader's own connection, and none of its visibility events
// reaches Qt's.
TEST_F(PearlViewTest, ACoveringWindowStopsTheLoop) {
    struct VisibilityEvents final : QAbstractNativeEventFilter {
        int count = 0;
        bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
            if (type == "xcb_generic_event_t" &&
                (static_cast<xcb_generic_event_t*>(message)->response_type & 0x7f) == XCB_VISIBILITY_NOTIFY)
                ++count;
            return false;
        }
    } reachingQt;
    QCoreApplication::instance()->installNativeEventFilter(&reachingQt);
    QRasterWindow cover;
    cover.setFlags(Qt::Window | Qt::FramelessWindowHint);
    cover.setGeometry(scene.window()->geometry().adjusted(-20, -20, 20, 20));
    expectHiddenThenOneFrameOnReturn([&] { cover.show(); }, [&] { cover.hide(); });
    QCoreApplication::instance()->removeNativeEventFilter(&reachingQt);
    EXPECT_EQ(reachingQt.count, 0);
}

TEST_F(PearlViewTest, ScrollingOutOfAFlickableStopsTheLoop) {
    auto* flick = scene.find(QStringLiteral("flick"));
    ASSERT_NE(flick, nullptr);
    expectHiddenThenOneFrameOnReturn([&] { flick->setProperty("contentY", 400); },
                                     [&] { flick->setProperty("contentY", 0); });
}

TEST_F(PearlViewTest, AnEndStateComesToRestAndANewSessionDrawsAgain) {
    view->setActivity(int(PearlRenderState::sent));
    EXPECT_TRUE(view->looping());
    ASSERT_TRUE(QTest::qWaitFor([this] { return !view->looping(); }, 5000));
    const int rested = view->framesDrawn();
    view->setSessionText(QUuid::createUuid().toString());
    EXPECT_TRUE(QTest::qWaitFor([&] { return view->framesDrawn() > rested; }, 5000));
}

TEST_F(PearlViewTest, ReduceMotionDrawsOneStillFrameAndNeverLoops) {
    view->setReduced(true);
    EXPECT_FALSE(view->looping());
    const int before = view->framesDrawn();
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->framesDrawn() == before + 1; }, 5000));
    QTest::qWait(150);
    EXPECT_EQ(view->framesDrawn(), before + 1);
}

// A settled result greys the orb through its saturation; at 1 it keeps its colours.
TEST_F(PearlViewTest, SaturationGreysTheOrb) {
    auto* orb = scene.find(QStringLiteral("orb"));
    ASSERT_NE(orb, nullptr);
    const auto spread = [](QRgb pixel) {
        return std::max({qRed(pixel), qGreen(pixel), qBlue(pixel)}) -
               std::min({qRed(pixel), qGreen(pixel), qBlue(pixel)});
    };
    const QPoint centre(148, 68);
    const QImage coloured = scene.grab();
    EXPECT_GT(spread(coloured.pixel(centre)), 10);
    orb->setProperty("saturation", 0.0);
    const int before = view->framesDrawn();
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->framesDrawn() > before + 1; }, 5000));
    const QImage grey = scene.save(QStringLiteral("pearl"), QStringLiteral("orb-unsaturated"));
    EXPECT_GT(qAlpha(grey.pixel(centre)), 0);
    EXPECT_LE(spread(grey.pixel(centre)), 3);
}

// Whether an orb whose programs cannot be built shows its still picture instead, and draws nothing.
bool showsTheStillPictureWithoutPrograms() {
    // Declared first, so it is removed only once the scene is gone.
    test::TempFolder library;
    if (!test::writeGlassLibrary(library.path())) return false;
    PearlPipelines::useLibrary(library.path());
    test::QuickScene scene{
        QUrl::fromLocalFile(QStringLiteral(QUILLORA_TEST_DATA "/OrbScene.qml")), {}, QSize(300, 300)};
    auto* view = scene.ok() ? scene.root()->findChild<PearlView*>(QStringLiteral("pearlView")) : nullptr;
    auto* pose = scene.ok() ? scene.find(QStringLiteral("pearlPose")) : nullptr;
    return view && pose && QTest::qWaitFor([&] { return view->unavailable(); }, 10000) && pose->isVisible() &&
           !view->isVisible() && view->framesDrawn() == 0;
}

// Run in a fresh process, because the programs are built once per process.
TEST(PearlOrbWithoutPrograms, ShowsTheStillPicture) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::_Exit(showsTheStillPictureWithoutPrograms() ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace quillora
