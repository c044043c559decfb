#include "design/pearl_mark.h"

#include <QImage>
#include <QPainter>
#include <QPainterPathStroker>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>

namespace quillora {
namespace {

using Phase = PearlMark::Phase;
constexpr double scale = 10;  // pixels per grid unit

// The glyph in the 32-unit square, filled with the winding rule at ten pixels per unit.
QImage raster(const QPainterPath& path) {
    QImage image(320, 320, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.scale(scale, scale);
    QPainterPath winding = path;
    winding.setFillRule(Qt::WindingFill);
    painter.fillPath(winding, Qt::black);
    return image;
}

bool filled(const QImage& image, double x, double y) {
    return qAlpha(image.pixel(int(x * scale), int(y * scale))) > 128;
}

// Area in square grid units of the filled pixels whose centres satisfy `where`.
double area(const QImage& image, const std::function<bool(double, double)>& where = {}) {
    double pixels = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const double gx = (x + 0.5) / scale, gy = (y + 0.5) / scale;
            if (where && !where(gx, gy)) continue;
            pixels += qAlpha(image.pixel(x, y)) / 255.0;
        }
    return pixels / (scale * scale);
}

double radius(double x, double y) { return std::hypot(x - 16, y - 16); }

const QRectF grid(0, 0, 32, 32);

TEST(PearlMark, TheIdleGlyphIsARingWithAWaveAndAnEmptyInside) {
    const QImage idle = raster(PearlMark::path(Phase::idle, grid));
    // Beyond the wave's ends only the ring is drawn: radius 11 to 14.
    EXPECT_NEAR(area(idle, [](double x, double y) { return radius(x, y) > 10.9; }),
                std::numbers::pi * (14 * 14 - 11 * 11), 2.0);
    EXPECT_TRUE(filled(idle, 16, 3.5));
    EXPECT_FALSE(filled(idle, 16, 1.5));
    EXPECT_FALSE(filled(idle, 16, 8));       // above the wave, inside the ring
    EXPECT_FALSE(filled(idle, 16, 24));      // below the wave, inside the ring
    EXPECT_TRUE(filled(idle, 15.25, 17.5));  // the wave's middle
}

TEST(PearlMark, TheTranscribingGlyphFillsTheRingBelowTheWave) {
    const QImage idle = raster(PearlMark::path(Phase::idle, grid));
    const QImage transcribing = raster(PearlMark::path(Phase::transcribing, grid));
    EXPECT_TRUE(filled(transcribing, 16, 24));
    EXPECT_TRUE(filled(transcribing, 16, 26.8));  // reaches the ring: no gap
    EXPECT_FALSE(filled(transcribing, 16, 8));
    EXPECT_FALSE(filled(transcribing, 16, 1.5));
    // Outside the ring nothing changes.
    const auto outer = [](double x, double y) { return radius(x, y) > 12.2; };
    EXPECT_NEAR(area(transcribing, outer), area(idle, outer), 0.5);
}

TEST(PearlMark, TheRecordingGlyphIsADiscMinusTheWave) {
    const QImage recording = raster(PearlMark::path(Phase::recording, grid));
    QPainterPath disc;
    disc.addEllipse(QRectF(2, 2, 28, 28));
    QPainterPath wave;
    wave.moveTo(4.5, 19);
    wave.cubicTo(10, 11, 20, 25, 27.5, 13);
    QPainterPathStroker stroker;
    stroker.setWidth(3);
    stroker.setCapStyle(Qt::RoundCap);
    const double expected = area(raster(disc)) - area(raster(stroker.createStroke(wave)));
    EXPECT_NEAR(area(recording), expected, 1.0);
    EXPECT_TRUE(filled(recording, 16, 2.5));
    EXPECT_TRUE(filled(recording, 16, 8));
    EXPECT_FALSE(filled(recording, 16, 1.5));
    EXPECT_FALSE(filled(recording, 15.25, 17.5));  // the hole
    EXPECT_TRUE(filled(recording, 2.6, 19));       // the hole stops short of the rim
}

TEST(PearlMark, FitsTheGridIntoTheShorterSideAndCentres) {
    for (auto phase : {Phase::idle, Phase::transcribing, Phase::recording}) {
        const QRectF unit = PearlMark::path(phase, grid).boundingRect();
        const QRectF small = PearlMark::path(phase, QRectF(0, 0, 20, 20)).boundingRect();
        EXPECT_NEAR(small.left(), unit.left() * 0.625, 1e-9);
        EXPECT_NEAR(small.width(), unit.width() * 0.625, 1e-9);
        const QRectF wide = PearlMark::path(phase, QRectF(0, 0, 64, 32)).boundingRect();
        EXPECT_NEAR(wide.left(), unit.left() + 16, 1e-9);
        EXPECT_NEAR(wide.top(), unit.top(), 1e-9);
        EXPECT_NEAR(wide.height(), unit.height(), 1e-9);
    }
    EXPECT_NEAR(PearlMark::path(Phase::recording, grid).boundingRect().width(), 28, 1e-6);
}

TEST(PearlMark, AnEmptyRectangleGivesAnEmptyPathAtItsCentre) {
    const QPainterPath path = PearlMark::path(Phase::idle, QRectF(10, 10, 0, 5));
    EXPECT_TRUE(path.isEmpty());
    EXPECT_EQ(path.currentPosition(), QPointF(10, 12.5));
}

}  // namespace
}  // namespace quillora
