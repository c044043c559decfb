#include "design/keyboard_selection.h"

#include "kit/common/unicode_text.h"

#include <QKeyEvent>

namespace quillora {

KeyboardSelection::KeyboardSelection(QObject* parent) : KeyboardSelection(UptimeClock(), parent) {}

KeyboardSelection::KeyboardSelection(UptimeClock clock, QObject* parent) : QObject(parent), m_clock(std::move(clock)) {}

void KeyboardSelection::setSelection(const QVariant& selection) {
    if (m_selection == selection) return;
    m_selection = selection;
    Q_EMIT selectionChanged();
}

void KeyboardSelection::setItems(std::vector<Item> items) {
    m_items = std::move(items);
    Q_EMIT itemsChanged();
}

QVariantList KeyboardSelection::itemList() const {
    QVariantList list;
    for (const auto& item : m_items)
        list.append(QVariantMap{{QStringLiteral("id"), item.id}, {QStringLiteral("name"), item.name}});
    return list;
}

void KeyboardSelection::setItemList(const QVariantList& list) {
    std::vector<Item> items;
    for (const auto& element : list) {
        const auto map = element.toMap();
        items.push_back({map.value(QStringLiteral("id")), map.value(QStringLiteral("name")).toString()});
    }
    setItems(std::move(items));
}

void KeyboardSelection::setTarget(QQuickItem* target) {
    if (m_target == target) return;
    if (m_target) m_target->removeEventFilter(this);
    m_target = target;
    if (m_target) {
        m_target->setActiveFocusOnTab(true);
        m_target->installEventFilter(this);
    }
    Q_EMIT targetChanged();
}

void KeyboardSelection::select(const QVariant& id) { setSelection(id); }

void KeyboardSelection::move(Direction direction) {
    if (m_items.empty()) return;
    const auto found =
        std::find_if(m_items.begin(), m_items.end(), [&](const Item& item) { return item.id == m_selection; });
    if (found == m_items.end()) {
        select(m_items.front().id);
        return;
    }
    const auto index = std::size_t(found - m_items.begin());
    switch (direction) {
    case Direction::up:
        if (index > 0) select(m_items[index - 1].id);
        break;
    case Direction::down:
        if (index + 1 < m_items.size()) select(m_items[index + 1].id);
        break;
    case Direction::left:
    case Direction::right: break;
    }
}

bool KeyboardSelection::keyPress(const QKeyEvent& event) {
    if (event.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) return false;
    const QString characters = event.text();
    if (characters.isEmpty()) return false;
    const char32_t first = characters.toUcs4().value(0);
    const bool letterOrNumber = QChar::isLetterOrNumber(first);
    const bool space = first == U' ' && !m_typed.isEmpty();
    if (!letterOrNumber && !space) return false;

    const double now = m_clock.now();
    if (now - m_lastKey < 1.0) {
        m_typed += characters;
    } else {
        m_typed = characters;
    }
    m_lastKey = now;
    Q_EMIT typedChanged();

    for (const auto& item : m_items) {
        if (startsWith(item.name, m_typed)) {
            select(item.id);
            break;
        }
    }
    return true;
}

bool KeyboardSelection::startsWith(const QString& name, const QString& prefix) {
    return UnicodeText::folded(name).startsWith(UnicodeText::folded(prefix));
}

bool KeyboardSelection::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_target && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        const bool plain =
            !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier | Qt::ShiftModifier));
        if (plain) {
            switch (key->key()) {
            case Qt::Key_Up: move(Direction::up); return true;
            case Qt::Key_Down: move(Direction::down); return true;
            case Qt::Key_Left: move(Direction::left); return true;
            case Qt::Key_Right: move(Direction::right); return true;
            default: break;
            }
        }
        if (keyPress(*key)) return true;
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace quillora
