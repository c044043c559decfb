/*
 * Paints the shared orb picture centred in the item at its own proportions, or nothing if there is
 * no picture.
 */
#include "app/indicator/pearl_artwork_item.h"

#include "app/indicator/pearl_identity.h"

#include <QPainter>

namespace quillora {

PearlArtworkItem::PearlArtworkItem(QQuickItem* parent) : QQuickPaintedItem(parent) {
    setAntialiasing(true);
    setImplicitSize(36, 36);
}

void PearlArtworkItem::paint(QPainter* painter) {
    const QImage& image = PearlArtwork::image();
    if (image.isNull()) return;
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    // A square picture in a 60 × 36 item becomes 36 × 36 and starts at x = 12.
    const QSizeF fitted = QSizeF(image.size()).scaled(size(), Qt::KeepAspectRatio);
    const QRectF target(QPointF((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
    painter->drawImage(target, image);
}

}  // namespace quillora
