#pragma once

#include <QPainterPath>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

namespace quillora {

// The flat glyph of the orb: a ring crossed by a wave, in one variant per phase. Callers fill its
// path with any colour; as an item it paints the path fitted into its bounds.
class PearlMark : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(Phase phase READ phase WRITE setPhase NOTIFY phaseChanged)
    Q_PROPERTY(QString phaseName READ phaseName WRITE setPhaseName NOTIFY phaseChanged)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)

public:
    enum class Phase { idle, transcribing, recording };
    Q_ENUM(Phase)

    explicit PearlMark(QQuickItem* parent = nullptr);

    // The glyph for `phase` fitted into `rect`: the 32-unit grid scaled to the shorter side and
    // centred. Filled with the winding rule.
    [[nodiscard]] static QPainterPath path(Phase phase, const QRectF& rect);

    [[nodiscard]] Phase phase() const { return m_phase; }
    void setPhase(Phase phase);
    [[nodiscard]] QString phaseName() const;
    void setPhaseName(const QString& name);
    [[nodiscard]] QColor color() const { return m_color; }
    void setColor(const QColor& color);

    void paint(QPainter* painter) override;

Q_SIGNALS:
    void phaseChanged();
    void colorChanged();

private:
    Phase m_phase = Phase::idle;
    QColor m_color = Qt::black;
};

}  // namespace quillora
