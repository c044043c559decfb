/*
 * Renders the orb glyph into icons, one per phase, and picks the still artwork with the idle icon
 * as its fallback. Each icon and the artwork live in function statics: made on first use, then
 * shared by reference. As they go through QPixmap, the first use must come after the application
 * object exists.
 */
#include "app/indicator/pearl_identity.h"

#include "pearl/pearl_pose.h"

#include <QPainter>

namespace quillora {

namespace {

QIcon makeIcon(PearlMark::Phase phase) {
    QIcon icon;
    icon.addPixmap(QPixmap::fromImage(PearlIdentity::menuImage(phase, 20)));
    QImage twice = PearlIdentity::menuImage(phase, 40);
    // Ratio 2 makes the 40 pixel image count as 20 × 20 on high-density screens rather than as a
    // larger icon.
    twice.setDevicePixelRatio(2);
    icon.addPixmap(QPixmap::fromImage(twice));
    icon.setIsMask(true);
    return icon;
}

}  // namespace

QImage PearlIdentity::menuImage(PearlMark::Phase phase, int side) {
    if (side <= 0) return {};
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels until filled.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    auto path = PearlMark::path(phase, QRectF(0, 0, side, side));
    // Overlapping parts drawn in the same direction stay solid; the default odd-even rule would
    // cut holes there.
    path.setFillRule(Qt::WindingFill);
    painter.fillPath(path, Qt::black);
    return image;
}

const QIcon& PearlIdentity::idle() {
    static const QIcon icon = makeIcon(PearlMark::Phase::idle);
    return icon;
}

const QIcon& PearlIdentity::transcribing() {
    static const QIcon icon = makeIcon(PearlMark::Phase::transcribing);
    return icon;
}

const QIcon& PearlIdentity::recording() {
    static const QIcon icon = makeIcon(PearlMark::Phase::recording);
    return icon;
}

const QIcon& PearlIdentity::icon(PearlMark::Phase phase) {
    switch (phase) {
    case PearlMark::Phase::transcribing: return transcribing();
    case PearlMark::Phase::recording: return recording();
    case PearlMark::Phase::idle: break;
    }
    return idle();
}

// Falls back both when no lookup is given and when the lookup returns a null image.
QImage PearlArtwork::make(const std::function<QImage()>& pose) {
    QImage image = pose ? pose() : QImage();
    if (!image.isNull()) return image;
    return PearlIdentity::idle().pixmap(QSize(20, 20)).toImage();
}

const QImage& PearlArtwork::image() {
    // Whichever picture the first call obtains, fallback included, is kept until the program ends.
    static const QImage artwork = make([] { return PearlPose::image(384); });
    return artwork;
}

}  // namespace quillora
