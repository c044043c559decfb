#pragma once

#include <QPainterPath>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

namespace quillora {

// A symbol by the names the views use ("checkmark", "rectangle.stack", …), drawn in one colour:
// the icon theme's freedesktop icon when it has one, else our own drawing of it.
class SymbolIcon : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)

public:
    explicit SymbolIcon(QQuickItem* parent = nullptr);

    // The freedesktop icon name for a symbol name, empty when the table has none.
    [[nodiscard]] static QString freedesktopName(const QString& symbol);
    // Our own drawing on a 16-unit grid, empty for symbols we do not draw.
    [[nodiscard]] static QPainterPath builtIn(const QString& symbol);

    [[nodiscard]] QString name() const { return m_name; }
    void setName(const QString& name);
    [[nodiscard]] QColor color() const { return m_color; }
    void setColor(const QColor& color);

    void paint(QPainter* painter) override;

Q_SIGNALS:
    void nameChanged();
    void colorChanged();

private:
    QString m_name;
    QColor m_color = Qt::black;
};

}  // namespace quillora
