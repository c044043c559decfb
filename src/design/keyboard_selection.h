#pragma once

#include "foundation/uptime_clock.h"

#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

class QKeyEvent;

namespace quillora {

// Makes a list of rows usable from the keyboard: the arrow keys move the selection one row, and
// typing the first letters of a row's name selects the first row whose name starts with them.
// Views set `target` to the focusable item holding the rows; the key handling is done here on the
// item's key events.
class KeyboardSelection : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QVariant selection READ selection WRITE setSelection NOTIFY selectionChanged)
    Q_PROPERTY(QVariantList items READ itemList WRITE setItemList NOTIFY itemsChanged)
    Q_PROPERTY(QQuickItem* target READ target WRITE setTarget NOTIFY targetChanged)
    Q_PROPERTY(QString typed READ typed NOTIFY typedChanged)

public:
    struct Item {
        QVariant id;
        QString name;
    };
    enum class Direction { up, down, left, right };

    explicit KeyboardSelection(QObject* parent = nullptr);
    // The clock measures the type-ahead pause; it is monotonic, so a change of the wall clock
    // neither merges nor splits prefixes.
    explicit KeyboardSelection(UptimeClock clock, QObject* parent = nullptr);

    [[nodiscard]] QVariant selection() const { return m_selection; }
    void setSelection(const QVariant& selection);
    [[nodiscard]] const std::vector<Item>& items() const { return m_items; }
    void setItems(std::vector<Item> items);
    [[nodiscard]] QVariantList itemList() const;
    // Each element a map with "id" and "name".
    void setItemList(const QVariantList& list);
    [[nodiscard]] QQuickItem* target() const { return m_target; }
    void setTarget(QQuickItem* target);
    [[nodiscard]] QString typed() const { return m_typed; }

    void move(Direction direction);
    // Gives whether the press was consumed; an ignored press goes on to other handlers.
    bool keyPress(const QKeyEvent& event);

    // Whether `name` begins with `prefix`, ignoring case and diacritics.
    [[nodiscard]] static bool startsWith(const QString& name, const QString& prefix);

Q_SIGNALS:
    void selectionChanged();
    void itemsChanged();
    void targetChanged();
    void typedChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void select(const QVariant& id);

    UptimeClock m_clock;
    QVariant m_selection;
    std::vector<Item> m_items;
    QPointer<QQuickItem> m_target;
    QString m_typed;
    double m_lastKey = -std::numeric_limits<double>::infinity();
};

}  // namespace quillora
