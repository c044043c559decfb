/*
 * Translates shortcut keys into cap labels and spoken names through one table of modifiers. The
 * labels and the spoken text are derived from the key list on each read, so keysChanged covers all
 * three properties.
 */
#include "app/indicator/keycaps.h"

namespace quillora {

namespace {

struct Modifier {
    const char16_t* symbol;
    const char* label;
    const char* spoken;
};

constexpr Modifier modifiers[] = {
    {u"⌃", "Ctrl", "Control"},
    {u"⌥", "Alt", "Alt"},
    {u"⇧", "Shift", "Shift"},
    {u"⌘", "Super", "Super"},
};

// Matches a key by its symbol or its label, case included; null means an ordinary key, which
// callers pass through unchanged. The pointer leads into the static table and stays valid.
const Modifier* modifier(const QString& key) {
    for (const auto& m : modifiers)
        if (key == QString::fromUtf16(m.symbol) || key == QLatin1String(m.label)) return &m;
    return nullptr;
}

}  // namespace

void Keycaps::setKeys(const QStringList& keys) {
    if (keys == m_keys) return;
    m_keys = keys;
    Q_EMIT keysChanged();
}

QStringList Keycaps::labels() const {
    QStringList out;
    for (const auto& key : m_keys) out << label(key);
    return out;
}

QString Keycaps::label(const QString& key) {
    const auto* m = modifier(key);
    return m ? QString::fromLatin1(m->label) : key;
}

QString Keycaps::spokenName(const QString& key) {
    const auto* m = modifier(key);
    return m ? QString::fromLatin1(m->spoken) : key;
}

// For example "⌃", "⇧", "K" becomes "Shortcut: Control Shift K"; an empty list leaves just the
// prefix.
QString Keycaps::spokenText(const QStringList& keys) {
    QStringList names;
    for (const auto& key : keys) names << spokenName(key);
    return QStringLiteral("Shortcut: ") + names.join(QLatin1Char(' '));
}

}  // namespace quillora
