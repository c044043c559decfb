#pragma once

#include <QImage>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

namespace quillora {

// The still picture of the orb, shown where the animated one cannot be drawn.
class PearlPose : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
public:
    explicit PearlPose(QQuickItem* parent = nullptr);
    void paint(QPainter* painter) override;
    // The picture at `side` × `side` pixels, premultiplied, transparent outside the sphere.
    [[nodiscard]] static QImage image(int side);
    static void draw(QPainter& painter, const QRectF& rect);
};

}  // namespace quillora
