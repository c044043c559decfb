/*
 * Paints a still orb from the built-in configuration's colours, as two radial gradients over one
 * circle; the item and the offscreen image share the same drawing.
 */
#include "pearl/pearl_pose.h"

#include "pearl/pearl_configuration.h"

#include <QPainter>
#include <QRadialGradient>

namespace quillora {

PearlPose::PearlPose(QQuickItem* parent) : QQuickPaintedItem(parent) { setAntialiasing(true); }

void PearlPose::paint(QPainter* painter) { draw(*painter, boundingRect()); }

void PearlPose::draw(QPainter& painter, const QRectF& rect) {
    const auto& pearl = PearlConfiguration::pearl();
    const double side = std::min(rect.width(), rect.height());
    // Centred, at 0.76 of the shorter side: a 100 × 50 area gives a circle 38 wide, from x 31 to
    // 69.
    const QRectF sphere(rect.center().x() - side * 0.38, rect.center().y() - side * 0.38, side * 0.76, side * 0.76);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const auto colour = [&](std::size_t i, double alpha) {
        // The index wraps, so fewer than four splats still work, but the list must not be empty.
        const auto& c = pearl.splats[i % pearl.splats.size()].color;
        return QColor::fromRgbF(c.r, c.g, c.b, float(alpha));
    };
    QRadialGradient body(sphere.center() - QPointF(side * 0.08, side * 0.1), side * 0.42);
    body.setColorAt(0.0, QColor::fromRgbF(1, 1, 1, 0.95f));
    body.setColorAt(0.35, colour(3, 0.9));
    body.setColorAt(0.7, colour(0, 0.85));
    body.setColorAt(1.0, colour(2, 0.8));
    painter.setBrush(body);
    painter.drawEllipse(sphere);
    QRadialGradient glow(sphere.center() + QPointF(side * 0.1, side * 0.12), side * 0.25);
    glow.setColorAt(0.0, colour(1, 0.6));
    // Fades to the same colour at alpha 0, so the glow has no visible edge.
    glow.setColorAt(1.0, colour(1, 0.0));
    painter.setBrush(glow);
    painter.drawEllipse(sphere);
}

QImage PearlPose::image(int side) {
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined pixels, so it is cleared before painting.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    draw(painter, QRectF(0, 0, side, side));
    return image;
}

}  // namespace quillora
