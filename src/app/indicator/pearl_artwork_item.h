#pragma once

#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

namespace quillora {

// The orb's still picture as a view, scaled into the item; hidden from assistive technology, as
// it only decorates.
class PearlArtworkItem : public QQuickPaintedItem {
    Q_OBJECT
    QML_NAMED_ELEMENT(PearlArtwork)

public:
    explicit PearlArtworkItem(QQuickItem* parent = nullptr);
    void paint(QPainter* painter) override;
};

}  // namespace quillora
