#include "pearl/pearl_renderer.h"

#include "shader_libraries.h"
#include "support/offscreen_gl.h"
#include "support/quick_screens.h"
#include "support/temp_folder.h"

#include <QImage>

#include <gtest/gtest.h>

#include <cmath>

namespace quillora {
namespace {

class PearlRendererTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(gl.ok());
        ASSERT_TRUE(gl.renderer().contains("llvmpipe")) << gl.renderer().toStdString();
        auto made = PearlRenderer::make();
        ASSERT_TRUE(made.has_value());
        renderer = std::move(*made);
    }
    static int alphaAt(const QByteArray& frame, int width, int x, int y) {
        return quint8(frame[(y * width + x) * 4 + 3]);
    }

    test::OffscreenGL gl;
    std::unique_ptr<PearlRenderer> renderer;
};

TEST_F(PearlRendererTest, AFrameDrawsTheOrbInTheCentreAndNothingInTheCorners) {
    const auto frame = renderer->frame(1.5, PearlConfiguration::pearl(), 192, 192, PearlRenderState::listening, 0.5);
    ASSERT_TRUE(frame.has_value());
    ASSERT_EQ(frame->size(), 192 * 192 * 4);
    EXPECT_GT(alphaAt(*frame, 192, 96, 96), 0);
    for (const auto& [x, y] : {std::pair{0, 0}, {191, 0}, {0, 191}, {191, 191}})
        EXPECT_EQ(alphaAt(*frame, 192, x, y), 0) << x << "," << y;
    EXPECT_GE(renderer->lastFrameCPUms, 0);
    EXPECT_GE(renderer->lastFrameGPUms, 0);
    QImage image(reinterpret_cast<const uchar*>(frame->constData()), 192, 192, QImage::Format_ARGB32_Premultiplied);
    image.save(test::screensFolder(QStringLiteral("pearl")) + QStringLiteral("/orb-listening.png"));
}

TEST_F(PearlRendererTest, AOnePixelDrawableKeepsOnePixelTargetsAndTargetsAreReusedUntilTheSizeChanges) {
    ASSERT_TRUE(renderer->frame(0, PearlConfiguration::pearl(), 1, 1, PearlRenderState::resting, 10));
    EXPECT_EQ(renderer->lastPasses().offscreenWidth, 1);
    EXPECT_EQ(renderer->lastPasses().offscreenHeight, 1);
    ASSERT_TRUE(renderer->frame(0, PearlConfiguration::pearl(), 64, 64, PearlRenderState::resting, 10));
    const auto first = renderer->targets();
    ASSERT_TRUE(renderer->frame(0.1, PearlConfiguration::pearl(), 64, 64, PearlRenderState::resting, 10));
    EXPECT_EQ(renderer->targets(), first);
    ASSERT_TRUE(renderer->frame(0.2, PearlConfiguration::pearl(), 80, 64, PearlRenderState::resting, 10));
    EXPECT_NE(renderer->targets()[0], 0u);
    EXPECT_EQ(renderer->lastPasses().offscreenWidth, 40);
}

TEST_F(PearlRendererTest, BlurRunsOnlyWithStrengthAndAViewThroughTheGlass) {
    auto settings = PearlConfiguration::pearl();
    ASSERT_TRUE(renderer->frame(0, settings, 800, 300, PearlRenderState::resting, 10));
    EXPECT_EQ(renderer->lastPasses().count, 4);
    EXPECT_NEAR(renderer->lastPasses().blurRadius, 2.648f, 5e-4);
    EXPECT_FLOAT_EQ(renderer->lastPasses().horizontalStep[0], 1.0f / 400);
    EXPECT_FLOAT_EQ(renderer->lastPasses().verticalStep[1], 1.0f / 150);
    settings.blur = 0;
    ASSERT_TRUE(renderer->frame(0, settings, 64, 64, PearlRenderState::resting, 10));
    EXPECT_EQ(renderer->lastPasses().count, 2);
    settings.blur = 6;
    settings.glass->view = GlassView::sphere;
    ASSERT_TRUE(renderer->frame(0, settings, 64, 64, PearlRenderState::resting, 10));
    EXPECT_EQ(renderer->lastPasses().count, 2);
}

TEST_F(PearlRendererTest, AnInvalidConfigurationEncodesNothing) {
    auto settings = PearlConfiguration::pearl();
    settings.renderScale = 0.75f;
    const auto frame = renderer->frame(0, settings, 32, 32, PearlRenderState::resting, 10);
    ASSERT_FALSE(frame.has_value());
    EXPECT_EQ(frame.error(), PearlRenderError::validationMissingMandatoryProperty);
}

TEST_F(PearlRendererTest, FloatFrameIsFortyEightSquareInFiniteHalfFloats) {
    const auto halves = renderer->floatFrame(0.5, PearlConfiguration::pearl());
    ASSERT_TRUE(halves.has_value());
    ASSERT_EQ(halves->size(), 9216u);
    for (auto half : *halves) ASSERT_NE(half & 0x7c00, 0x7c00) << "infinite or NaN half " << half;
}

TEST_F(PearlRendererTest, FramesComeTopRowFirst) {
    test::TempFolder library;
    ASSERT_TRUE(test::writeGlassLibrary(library.path(), QStringLiteral(QUILLORA_TEST_DATA "/top_half_glass.glsl")));
    auto topHalf = PearlRenderer::make(library.path());
    ASSERT_TRUE(topHalf.has_value());
    const auto frame = (*topHalf)->frame(0, PearlConfiguration::pearl(), 8, 8, PearlRenderState::resting, 10);
    ASSERT_TRUE(frame.has_value());
    // Blue, green, red, alpha: the first row is opaque red, the last clear.
    EXPECT_EQ(quint8((*frame)[2]), 255);
    EXPECT_EQ(quint8((*frame)[3]), 255);
    EXPECT_EQ(quint8((*frame)[7 * 8 * 4 + 3]), 0);
}

TEST_F(PearlRendererTest, ALibraryWithoutTheGlassFunctionFailsTheWholeBuild) {
    test::TempFolder library;
    ASSERT_TRUE(test::writeGlassLibrary(library.path()));
    const auto missing = PearlPipelines::build(library.path());
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), PearlRenderError::featureUnsupported);
    const auto absent = PearlPipelines::build(QStringLiteral(QUILLORA_TEST_DATA "/nowhere"));
    ASSERT_FALSE(absent.has_value());
    EXPECT_EQ(absent.error(), PearlRenderError::fileReadNoSuchFile);
}

}  // namespace
}  // namespace quillora
