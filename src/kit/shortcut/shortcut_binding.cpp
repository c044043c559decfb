#include "kit/shortcut/shortcut_binding.h"

#include <algorithm>

namespace quillora {

namespace {

constexpr std::uint16_t fnKeyCode = 63;

const std::map<std::uint16_t, QString>& loneModifierNames() {
    static const std::map<std::uint16_t, QString> names{
        {54, QStringLiteral("Right Super")}, {55, QStringLiteral("Left Super")}, {56, QStringLiteral("Left Shift")},
        {60, QStringLiteral("Right Shift")}, {58, QStringLiteral("Left Alt")},   {61, QStringLiteral("Right Alt")},
        {59, QStringLiteral("Left Ctrl")},   {62, QStringLiteral("Right Ctrl")}, {63, QStringLiteral("Fn")},
    };
    return names;
}

}  // namespace

const ShortcutBinding ShortcutBinding::initial{std::uint16_t(49),
                                               ShortcutModifiers::control().united(ShortcutModifiers::option())};
const ShortcutBinding ShortcutBinding::functionAlone{fnKeyCode, ShortcutModifiers::function()};

ShortcutBinding::ShortcutBinding(std::optional<std::uint16_t> code, ShortcutModifiers mods)
    : keyCode(code), modifiers(mods.intersected(ShortcutModifiers::supported())) {}

ShortcutBinding ShortcutBinding::unmasked(std::optional<std::uint16_t> code, ShortcutModifiers mods) {
    ShortcutBinding binding;
    binding.keyCode = code;
    binding.modifiers = mods;
    return binding;
}

const std::map<std::uint16_t, ShortcutModifiers>& ShortcutBinding::loneModifierKeys() {
    static const std::map<std::uint16_t, ShortcutModifiers> keys{
        {54, ShortcutModifiers::command()}, {55, ShortcutModifiers::command()}, {56, ShortcutModifiers::shift()},
        {60, ShortcutModifiers::shift()},   {58, ShortcutModifiers::option()},  {61, ShortcutModifiers::option()},
        {59, ShortcutModifiers::control()}, {62, ShortcutModifiers::control()},
    };
    return keys;
}

const std::set<std::uint16_t>& ShortcutBinding::modifierKeyCodes() {
    static const std::set<std::uint16_t> codes{54, 55, 56, 57, 58, 59, 60, 61, 62, 63};
    return codes;
}

const std::vector<std::uint16_t>& ShortcutBinding::functionKeyCodes() {
    static const std::vector<std::uint16_t> codes{122, 120, 99,  118, 96,  97,  98, 100, 101, 109,
                                                  103, 111, 105, 107, 113, 106, 64, 79,  80,  90};
    return codes;
}

namespace {

bool isFunctionKey(std::uint16_t code) {
    const auto& codes = ShortcutBinding::functionKeyCodes();
    return std::find(codes.begin(), codes.end(), code) != codes.end();
}

}  // namespace

bool ShortcutBinding::isValid() const {
    const auto m = modifiers;
    if (!ShortcutModifiers::supported().contains(m)) return false;
    if (!keyCode) return m.count() >= 2;
    const auto code = *keyCode;
    if (auto lone = loneModifierKeys().find(code); lone != loneModifierKeys().end()) return m == lone->second;
    if (code > 127) return false;
    if (modifierKeyCodes().contains(code)) return false;
    if (m.intersects(ShortcutModifiers(0x9C0000))) return true;
    return isFunctionKey(code);
}

std::optional<QString> ShortcutBinding::unusable() const {
    const auto s = modifiers.intersected(ShortcutModifiers::supported());
    if (!keyCode) {
        if (s.count() < 2) return QStringLiteral("a chord of fewer than two modifiers");
        return std::nullopt;
    }
    const auto code = *keyCode;
    if (code == fnKeyCode && !modifiers.intersects(ShortcutModifiers(0x1E0000))) return QStringLiteral("Fn alone");
    if (code >= 128) return QStringLiteral("key code %1 is beyond the keyboard").arg(code);
    if (loneModifierKeys().contains(code)) {
        if (s.isEmpty()) return QStringLiteral("a modifier key without its flag");
        return std::nullopt;
    }
    if (!s.isEmpty()) return std::nullopt;
    if (isFunctionKey(code)) return std::nullopt;
    return QStringLiteral("a key without modifiers");
}

bool ShortcutBinding::needsAccessibility() const {
    return !keyCode || loneModifierKeys().contains(*keyCode) || modifiers.contains(ShortcutModifiers::function());
}

bool ShortcutBinding::isLoneModifier() const { return keyCode && loneModifierKeys().contains(*keyCode); }

QStringList ShortcutBinding::keys(const Naming& naming) const {
    if (keyCode) {
        if (auto name = loneModifierNames().find(*keyCode); name != loneModifierNames().end()) return {name->second};
    }
    QStringList parts;
    if (modifiers.contains(ShortcutModifiers::control())) parts << QStringLiteral("Ctrl");
    if (modifiers.contains(ShortcutModifiers::option())) parts << QStringLiteral("Alt");
    if (modifiers.contains(ShortcutModifiers::shift())) parts << QStringLiteral("Shift");
    if (modifiers.contains(ShortcutModifiers::command())) parts << QStringLiteral("Super");
    if (modifiers.contains(ShortcutModifiers::function())) parts << QStringLiteral("Fn");
    if (keyCode) parts << naming(*keyCode);
    return parts;
}

// The caps are words here, not glyphs, so they are always joined with "+".
QString ShortcutBinding::displayName(const Naming& naming) const { return keys(naming).join(QLatin1Char('+')); }

}  // namespace quillora
