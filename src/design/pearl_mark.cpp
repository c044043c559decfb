#include "design/pearl_mark.h"

#include <QMetaEnum>
#include <QPainter>
#include <QPainterPathStroker>
#include <QTransform>

#include <algorithm>

namespace quillora {

namespace {

// The set operations flatten curves relative to the coordinates, so the glyph is built at a hundred
// times the grid and scaled down at the end; on the 32-unit grid itself they lose a few percent.
constexpr double work = 100;

QPainterPath wave() {
    QPainterPath w;
    w.moveTo(4.5 * work, 19 * work);
    w.cubicTo(10 * work, 11 * work, 20 * work, 25 * work, 27.5 * work, 13 * work);
    return w;
}

QPainterPath stroked(const QPainterPath& path, double width, Qt::PenCapStyle cap) {
    QPainterPathStroker stroker;
    stroker.setWidth(width * work);
    stroker.setCapStyle(cap);
    stroker.setJoinStyle(Qt::MiterJoin);
    stroker.setMiterLimit(10);
    QPainterPath outline = stroker.createStroke(path);
    outline.setFillRule(Qt::WindingFill);
    return outline;
}

QPainterPath ellipse(double x, double y, double size) {
    QPainterPath p;
    p.setFillRule(Qt::WindingFill);
    p.addEllipse(QRectF(x * work, y * work, size * work, size * work));
    return p;
}

QPainterPath winding(QPainterPath path) {
    path.setFillRule(Qt::WindingFill);
    return path;
}

double signedArea(const QPolygonF& polygon) {
    double sum = 0;
    for (qsizetype i = 0; i < polygon.size(); ++i) {
        const QPointF& a = polygon[i];
        const QPointF& b = polygon[(i + 1) % polygon.size()];
        sum += a.x() * b.y() - b.x() * a.y();
    }
    return sum / 2;
}

// The set operations give boundaries meant for the even-odd rule, holes running the same way as
// their outlines. Turning every boundary nested an odd number of times the other way makes the
// path fill the same area under the winding rule too.
QPainterPath windingSafe(const QPainterPath& path) {
    const QList<QPolygonF> polygons = path.toSubpathPolygons();
    QPainterPath result;
    result.setFillRule(Qt::WindingFill);
    for (qsizetype i = 0; i < polygons.size(); ++i) {
        if (polygons[i].size() < 3) continue;
        int depth = 0;
        for (qsizetype j = 0; j < polygons.size(); ++j)
            if (j != i && polygons[j].containsPoint(polygons[i].first(), Qt::OddEvenFill)) ++depth;
        const bool positive = signedArea(polygons[i]) > 0;
        QPolygonF polygon = polygons[i];
        if (positive != (depth % 2 == 0)) std::reverse(polygon.begin(), polygon.end());
        result.addPolygon(polygon);
        result.closeSubpath();
    }
    return result;
}

QPainterPath idleGlyph() {
    const QPainterPath ring = stroked(ellipse(3.5, 3.5, 25), 3, Qt::FlatCap);
    const QPainterPath waveStroke = stroked(wave(), 2.6, Qt::RoundCap);
    return winding(ring.united(waveStroke));
}

QPainterPath grid(PearlMark::Phase phase) {
    switch (phase) {
    case PearlMark::Phase::idle: return idleGlyph();
    case PearlMark::Phase::transcribing: {
        QPainterPath liquid = wave();
        liquid.lineTo(32 * work, 13 * work);
        liquid.lineTo(32 * work, 32 * work);
        liquid.lineTo(0, 32 * work);
        liquid.lineTo(0, 19 * work);
        liquid.closeSubpath();
        liquid.setFillRule(Qt::WindingFill);
        const QPainterPath inside = winding(liquid.intersected(ellipse(4, 4, 24)));
        return winding(idleGlyph().united(inside));
    }
    case PearlMark::Phase::recording: {
        const QPainterPath disc = ellipse(2, 2, 28);
        return winding(disc.subtracted(stroked(wave(), 3, Qt::RoundCap)));
    }
    }
    return {};
}

}  // namespace

PearlMark::PearlMark(QQuickItem* parent) : QQuickPaintedItem(parent) { setAntialiasing(true); }

QPainterPath PearlMark::path(Phase phase, const QRectF& rect) {
    const double s = std::min(rect.width(), rect.height()) / 32.0;
    if (s <= 0) {
        QPainterPath empty;
        empty.setFillRule(Qt::WindingFill);
        empty.moveTo(rect.center());
        return empty;
    }
    QTransform transform;
    transform.translate(rect.center().x() - 16 * s, rect.center().y() - 16 * s);
    transform.scale(s / work, s / work);
    QPainterPath glyph = grid(phase);
    glyph.setFillRule(Qt::OddEvenFill);
    return winding(transform.map(windingSafe(glyph)));
}

void PearlMark::setPhase(Phase phase) {
    if (m_phase == phase) return;
    m_phase = phase;
    Q_EMIT phaseChanged();
    update();
}

QString PearlMark::phaseName() const {
    return QString::fromLatin1(QMetaEnum::fromType<Phase>().valueToKey(int(m_phase)));
}

void PearlMark::setPhaseName(const QString& name) {
    bool ok = false;
    const int value = QMetaEnum::fromType<Phase>().keyToValue(name.toLatin1().constData(), &ok);
    if (ok) setPhase(Phase(value));
}

void PearlMark::setColor(const QColor& color) {
    if (m_color == color) return;
    m_color = color;
    Q_EMIT colorChanged();
    update();
}

void PearlMark::paint(QPainter* painter) {
    painter->setRenderHint(QPainter::Antialiasing);
    painter->fillPath(path(m_phase, QRectF(0, 0, width(), height())), m_color);
}

}  // namespace quillora
