/*
 * Derives a chip's font, measures and colours from its tone, size, tint and text-size flag. The
 * static `look` does the work; the object keeps the four inputs, and `current` computes the look
 * afresh from them and the shared design. Every effective change of an input, and every colour
 * change of the design, emits `lookChanged`.
 */
#include "design/chip_look.h"

#include <QMetaEnum>

namespace quillora {

QColor ChipLook::Paint::resolved() const {
    QColor c = color;
    // The opacity multiplies the colour's own alpha: a tint with alpha 0.5 at 0.12 ends up at
    // 0.06.
    c.setAlphaF(float(c.alphaF() * opacity));
    return c;
}

ChipLook::Look ChipLook::look(Tone tone, Size size, const QColor& tint, bool accessibilityTextSize,
                              const QuilloraDesign& design) {
    Look look{};
    // The size settles font and measures, the tone below settles the paints. Only the filter size
    // lets the tone affect its font, through a heavier weight when selected.
    switch (size) {
    case Size::regular:
        look = {QuilloraDesign::TextStyle::caption, QFont::DemiBold, 9, 3, true, {}, {}, {}, false};
        break;
    case Size::badge:
        look = {QuilloraDesign::TextStyle::caption, QFont::DemiBold, 8, 3, true, {}, {}, {}, false};
        break;
    case Size::tag: look = {QuilloraDesign::TextStyle::caption, QFont::Medium, 7, 2, false, {}, {}, {}, false}; break;
    case Size::filter:
        look = {QuilloraDesign::TextStyle::callout,
                tone == Tone::selected ? QFont::DemiBold : QFont::Normal,
                12,
                5,
                true,
                {},
                {},
                {},
                false};
        break;
    }
    // Set after the switch, because each case replaces the whole struct.
    look.wraps = accessibilityTextSize;

    const QColor primary = design.primary();
    const QColor secondary = design.secondary();
    switch (tone) {
    case Tone::tinted:
        // The tint matters to this tone alone; the others take their colours from the design.
        look.foreground = {tint, 1};
        look.fill = {tint, 0.12};
        break;
    case Tone::neutral:
        look.foreground = {secondary, 1};
        look.fill = size == Size::tag ? Paint{primary, DesignOpacity::tag} : Paint{primary, DesignOpacity::chip};
        break;
    case Tone::selected:
        look.foreground = {design.selectionText(), 1};
        look.fill = {design.selection(), 1};
        break;
    case Tone::outlined:
        look.foreground = {secondary, 1};
        look.fill = {Qt::transparent, 1};
        // The only tone with a stroke; for the rest it stays unset and `stroke` answers
        // transparent.
        look.stroke = Paint{primary, DesignOpacity::hairline};
        break;
    }
    return look;
}

ChipLook::ChipLook(QObject* parent) : QObject(parent) {
    // The look depends on the design's colours, so it can change without any setter being called.
    connect(QuilloraDesign::shared(), &QuilloraDesign::colorsChanged, this, &ChipLook::lookChanged);
}

void ChipLook::setTone(Tone tone) {
    if (m_tone == tone) return;
    m_tone = tone;
    Q_EMIT lookChanged();
}

void ChipLook::setSize(Size size) {
    if (m_size == size) return;
    m_size = size;
    Q_EMIT lookChanged();
}

void ChipLook::setTint(const QColor& tint) {
    if (m_tint == tint) return;
    m_tint = tint;
    Q_EMIT lookChanged();
}

void ChipLook::setAccessibilityTextSize(bool on) {
    if (m_accessibilityTextSize == on) return;
    m_accessibilityTextSize = on;
    Q_EMIT lookChanged();
}

QString ChipLook::toneName() const { return QString::fromLatin1(QMetaEnum::fromType<Tone>().valueToKey(int(m_tone))); }

// A name that is no enumerator is ignored and the tone stays. A valid one goes through `setTone`,
// so repeating the current tone emits nothing.
void ChipLook::setToneName(const QString& name) {
    bool ok = false;
    const int value = QMetaEnum::fromType<Tone>().keyToValue(name.toLatin1().constData(), &ok);
    if (ok) setTone(Tone(value));
}

QString ChipLook::sizeName() const { return QString::fromLatin1(QMetaEnum::fromType<Size>().valueToKey(int(m_size))); }

// Follows the same rule as `setToneName`.
void ChipLook::setSizeName(const QString& name) {
    bool ok = false;
    const int value = QMetaEnum::fromType<Size>().keyToValue(name.toLatin1().constData(), &ok);
    if (ok) setSize(Size(value));
}

double ChipLook::fontSize() const { return QuilloraDesign::shared()->textSizeOf(current().textStyle); }

QColor ChipLook::stroke() const {
    const auto look = current();
    return look.stroke ? look.stroke->resolved() : QColor(Qt::transparent);
}

ChipLook::Look ChipLook::current() const {
    return look(m_tone, m_size, m_tint, m_accessibilityTextSize, *QuilloraDesign::shared());
}

}  // namespace quillora
