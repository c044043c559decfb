#include "design/symbol_icon.h"

#include <QHash>
#include <QIcon>
#include <QPainter>
#include <QPainterPathStroker>
#include <QQuickWindow>

namespace quillora {

namespace {

QPainterPath strokedLine(const QPainterPath& path, double width) {
    QPainterPathStroker stroker;
    stroker.setWidth(width);
    stroker.setCapStyle(Qt::RoundCap);
    stroker.setJoinStyle(Qt::RoundJoin);
    return stroker.createStroke(path);
}

}  // namespace

SymbolIcon::SymbolIcon(QQuickItem* parent) : QQuickPaintedItem(parent) { setAntialiasing(true); }

QString SymbolIcon::freedesktopName(const QString& symbol) {
    static const QHash<QString, QString> table{
        {QStringLiteral("checkmark"), QStringLiteral("object-select-symbolic")},
        {QStringLiteral("exclamationmark"), QStringLiteral("dialog-warning-symbolic")},
        {QStringLiteral("rectangle.stack"), QStringLiteral("view-paged-symbolic")},
        {QStringLiteral("mic"), QStringLiteral("audio-input-microphone-symbolic")},
        {QStringLiteral("mic.slash"), QStringLiteral("microphone-disabled-symbolic")},
        {QStringLiteral("waveform"), QStringLiteral("audio-x-generic-symbolic")},
        {QStringLiteral("arrow.up.right"), QStringLiteral("go-up-symbolic")},
        {QStringLiteral("clock"), QStringLiteral("alarm-symbolic")},
        {QStringLiteral("doc.on.clipboard"), QStringLiteral("edit-paste-symbolic")},
        {QStringLiteral("checkmark.circle"), QStringLiteral("emblem-ok-symbolic")},
        {QStringLiteral("exclamationmark.circle"), QStringLiteral("dialog-error-symbolic")},
        {QStringLiteral("xmark.circle"), QStringLiteral("window-close-symbolic")},
        {QStringLiteral("questionmark.circle"), QStringLiteral("dialog-question-symbolic")},
        {QStringLiteral("globe"), QStringLiteral("preferences-desktop-locale-symbolic")},
        {QStringLiteral("chevron.down"), QStringLiteral("pan-down-symbolic")},
        {QStringLiteral("chevron.right"), QStringLiteral("pan-end-symbolic")},
        {QStringLiteral("lock.shield"), QStringLiteral("security-high-symbolic")},
        {QStringLiteral("exclamationmark.triangle.fill"), QStringLiteral("dialog-warning-symbolic")},
        {QStringLiteral("info.circle"), QStringLiteral("dialog-information-symbolic")},
        {QStringLiteral("info.circle.fill"), QStringLiteral("dialog-information-symbolic")},
        {QStringLiteral("minus.circle"), QStringLiteral("list-remove-symbolic")},
        {QStringLiteral("text.book.closed"), QStringLiteral("accessories-dictionary-symbolic")},
        {QStringLiteral("gearshape"), QStringLiteral("emblem-system-symbolic")},
        {QStringLiteral("checkmark.circle.fill"), QStringLiteral("emblem-ok-symbolic")},
        {QStringLiteral("waveform.badge.plus"), QStringLiteral("list-add-symbolic")},
        {QStringLiteral("magnifyingglass"), QStringLiteral("edit-find-symbolic")},
        {QStringLiteral("xmark.circle.fill"), QStringLiteral("edit-clear-symbolic")},
        {QStringLiteral("text.cursor"), QStringLiteral("insert-text-symbolic")},
        {QStringLiteral("envelope"), QStringLiteral("mail-unread-symbolic")},
        {QStringLiteral("bubble.left.and.bubble.right"), QStringLiteral("chat-message-new-symbolic")},
        {QStringLiteral("bubble.left"), QStringLiteral("mail-message-new-symbolic")},
        {QStringLiteral("note.text"), QStringLiteral("text-x-generic-symbolic")},
        {QStringLiteral("sparkles"), QStringLiteral("starred-symbolic")},
        {QStringLiteral("text.bubble"), QStringLiteral("mail-reply-sender-symbolic")},
        {QStringLiteral("arrow.triangle.branch"), QStringLiteral("media-playlist-shuffle-symbolic")},
        {QStringLiteral("doc.text"), QStringLiteral("x-office-document-symbolic")},
        {QStringLiteral("doc"), QStringLiteral("text-x-generic-symbolic")},
        {QStringLiteral("checklist"), QStringLiteral("view-list-bullet-symbolic")},
        {QStringLiteral("megaphone"), QStringLiteral("send-to-symbolic")},
        {QStringLiteral("apple.terminal"), QStringLiteral("utilities-terminal-symbolic")},
        {QStringLiteral("pencil.line"), QStringLiteral("document-edit-symbolic")},
        {QStringLiteral("arrow.uturn.backward"), QStringLiteral("edit-undo-symbolic")},
        {QStringLiteral("text.badge.plus"), QStringLiteral("list-add-symbolic")},
        {QStringLiteral("macwindow"), QStringLiteral("window-restore-symbolic")},
        {QStringLiteral("arrow.clockwise"), QStringLiteral("view-refresh-symbolic")},
        {QStringLiteral("character.bubble"), QStringLiteral("preferences-desktop-locale-symbolic")},
        {QStringLiteral("ellipsis"), QStringLiteral("view-more-symbolic")},
        {QStringLiteral("chevron.left"), QStringLiteral("go-previous-symbolic")},
        {QStringLiteral("play.fill"), QStringLiteral("media-playback-start-symbolic")},
        {QStringLiteral("stop.fill"), QStringLiteral("media-playback-stop-symbolic")},
        {QStringLiteral("doc.on.doc"), QStringLiteral("edit-copy-symbolic")},
        {QStringLiteral("text.alignleft"), QStringLiteral("format-justify-left-symbolic")},
    };
    return table.value(symbol);
}

QPainterPath SymbolIcon::builtIn(const QString& symbol) {
    QPainterPath path;
    if (symbol == QLatin1String("checkmark")) {
        QPainterPath line;
        line.moveTo(3, 8.5);
        line.lineTo(6.5, 12);
        line.lineTo(13, 4.5);
        path = strokedLine(line, 2.2);
    } else if (symbol == QLatin1String("exclamationmark")) {
        QPainterPath line;
        line.moveTo(8, 2.5);
        line.lineTo(8, 9.5);
        path = strokedLine(line, 2.4);
        path.addEllipse(QPointF(8, 13.2), 1.4, 1.4);
    } else if (symbol == QLatin1String("rectangle.stack")) {
        path.addRoundedRect(QRectF(2, 6, 12, 8.5), 1.5, 1.5);
        QPainterPath back;
        back.moveTo(3.5, 4);
        back.lineTo(12.5, 4);
        back.moveTo(5, 1.8);
        back.lineTo(11, 1.8);
        path = path.united(strokedLine(back, 1.2));
    } else if (symbol == QLatin1String("chevron.down")) {
        QPainterPath line;
        line.moveTo(3.5, 6);
        line.lineTo(8, 10.5);
        line.lineTo(12.5, 6);
        path = strokedLine(line, 1.8);
    } else if (symbol == QLatin1String("chevron.right")) {
        QPainterPath line;
        line.moveTo(6, 3.5);
        line.lineTo(10.5, 8);
        line.lineTo(6, 12.5);
        path = strokedLine(line, 1.8);
    } else if (symbol == QLatin1String("minus.circle")) {
        QPainterPath ring;
        ring.addEllipse(QPointF(8, 8), 6, 6);
        ring.moveTo(5, 8);
        ring.lineTo(11, 8);
        path = strokedLine(ring, 1.4);
    } else if (symbol == QLatin1String("info.circle") || symbol == QLatin1String("info.circle.fill")) {
        QPainterPath stem;
        stem.moveTo(8, 7.2);
        stem.lineTo(8, 11);
        QPainterPath dot;
        dot.addEllipse(QPointF(8, 5), 0.9, 0.9);
        if (symbol.endsWith(QLatin1String(".fill"))) {
            QPainterPath disc;
            disc.addEllipse(QPointF(8, 8), 6.7, 6.7);
            path = disc.subtracted(strokedLine(stem, 1.4)).subtracted(dot);
        } else {
            QPainterPath ring;
            ring.addEllipse(QPointF(8, 8), 6, 6);
            path = strokedLine(ring, 1.4).united(strokedLine(stem, 1.4)).united(dot);
        }
    } else if (symbol == QLatin1String("checkmark.circle.fill")) {
        QPainterPath disc;
        disc.addEllipse(QPointF(8, 8), 6.7, 6.7);
        QPainterPath tick;
        tick.moveTo(5, 8.2);
        tick.lineTo(7.2, 10.4);
        tick.lineTo(11, 5.8);
        path = disc.subtracted(strokedLine(tick, 1.6));
    } else if (symbol == QLatin1String("mic")) {
        path.addRoundedRect(QRectF(5.5, 1.5, 5, 8.5), 2.5, 2.5);
        QPainterPath stand;
        stand.moveTo(3.5, 7.5);
        stand.cubicTo(3.5, 13, 12.5, 13, 12.5, 7.5);
        stand.moveTo(8, 12);
        stand.lineTo(8, 14.5);
        path = path.united(strokedLine(stand, 1.3));
    } else if (symbol == QLatin1String("waveform") || symbol == QLatin1String("waveform.badge.plus")) {
        QPainterPath bars;
        const double heights[] = {3, 7, 11, 6, 9, 4};
        for (int i = 0; i < 6; ++i) {
            bars.moveTo(2.5 + i * 2.2, 8 - heights[i] / 2);
            bars.lineTo(2.5 + i * 2.2, 8 + heights[i] / 2);
        }
        path = strokedLine(bars, 1.3);
    } else if (symbol == QLatin1String("text.book.closed")) {
        path.addRoundedRect(QRectF(3, 1.5, 10, 13), 1.5, 1.5);
        QPainterPath lines;
        lines.moveTo(6, 5);
        lines.lineTo(10.5, 5);
        lines.moveTo(6, 7.5);
        lines.lineTo(10.5, 7.5);
        path = path.subtracted(strokedLine(lines, 1.1));
    } else if (symbol == QLatin1String("gearshape")) {
        QPainterPath teeth;
        for (int i = 0; i < 8; ++i) {
            QTransform turn;
            turn.translate(8, 8);
            turn.rotate(i * 45);
            QPainterPath tooth;
            tooth.addRect(QRectF(-1.2, -7, 2.4, 3));
            teeth.addPath(turn.map(tooth));
        }
        QPainterPath body;
        body.addEllipse(QPointF(8, 8), 5, 5);
        QPainterPath hole;
        hole.addEllipse(QPointF(8, 8), 2, 2);
        path = body.united(teeth).subtracted(hole);
    } else if (symbol == QLatin1String("lock.shield") || symbol == QLatin1String("exclamationmark.triangle.fill")) {
        QPainterPath shape;
        if (symbol.startsWith(QLatin1String("lock"))) {
            shape.moveTo(8, 1.5);
            shape.lineTo(14, 3.8);
            shape.cubicTo(14, 9.5, 11.5, 12.8, 8, 14.5);
            shape.cubicTo(4.5, 12.8, 2, 9.5, 2, 3.8);
        } else {
            shape.moveTo(8, 1.5);
            shape.lineTo(15, 14);
            shape.lineTo(1, 14);
        }
        shape.closeSubpath();
        QPainterPath mark;
        mark.moveTo(8, 5.5);
        mark.lineTo(8, 9.5);
        path = shape.subtracted(strokedLine(mark, 1.6));
        QPainterPath dot;
        dot.addEllipse(QPointF(8, 11.8), 1, 1);
        path = path.subtracted(dot);
    }
    path.setFillRule(Qt::WindingFill);
    return path;
}

void SymbolIcon::setName(const QString& name) {
    if (m_name == name) return;
    m_name = name;
    Q_EMIT nameChanged();
    update();
}

void SymbolIcon::setColor(const QColor& color) {
    if (m_color == color) return;
    m_color = color;
    Q_EMIT colorChanged();
    update();
}

void SymbolIcon::paint(QPainter* painter) {
    const QRectF bounds(0, 0, width(), height());
    const double side = std::min(bounds.width(), bounds.height());
    if (side <= 0) return;
    const QRectF square(bounds.center().x() - side / 2, bounds.center().y() - side / 2, side, side);
    const QIcon icon = QIcon::fromTheme(freedesktopName(m_name));
    if (!icon.isNull()) {
        // Symbolic icons are one colour: keep their shape, paint it ours.
        QPixmap pixmap = icon.pixmap(QSize(int(side), int(side)), window() ? window()->devicePixelRatio() : 1.0);
        QPainter tint(&pixmap);
        tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
        tint.fillRect(pixmap.rect(), m_color);
        tint.end();
        painter->drawPixmap(square, pixmap, pixmap.rect());
        return;
    }
    painter->setRenderHint(QPainter::Antialiasing);
    painter->translate(square.topLeft());
    painter->scale(side / 16.0, side / 16.0);
    painter->fillPath(builtIn(m_name), m_color);
}

}  // namespace quillora
