#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <vector>

namespace quillora {

// The shortcut's modifier flags. The bit values are the stored form's, whatever the desktop's own
// modifier masks are, so stored shortcuts keep their meaning; the X11 layer maps its masks onto them.
struct ShortcutModifiers {
    std::uint64_t rawValue = 0;

    static constexpr std::uint64_t shiftBit = 0x20000;
    static constexpr std::uint64_t controlBit = 0x40000;
    static constexpr std::uint64_t optionBit = 0x80000;
    static constexpr std::uint64_t commandBit = 0x100000;
    static constexpr std::uint64_t functionBit = 0x800000;

    constexpr ShortcutModifiers() = default;
    constexpr explicit ShortcutModifiers(std::uint64_t raw) : rawValue(raw) {}

    static constexpr ShortcutModifiers shift() { return ShortcutModifiers(shiftBit); }
    static constexpr ShortcutModifiers control() { return ShortcutModifiers(controlBit); }
    static constexpr ShortcutModifiers option() { return ShortcutModifiers(optionBit); }
    static constexpr ShortcutModifiers command() { return ShortcutModifiers(commandBit); }
    static constexpr ShortcutModifiers function() { return ShortcutModifiers(functionBit); }
    static constexpr ShortcutModifiers supported() {
        return ShortcutModifiers(shiftBit | controlBit | optionBit | commandBit | functionBit);
    }

    [[nodiscard]] constexpr bool isEmpty() const { return rawValue == 0; }
    [[nodiscard]] constexpr bool contains(ShortcutModifiers other) const {
        return (rawValue & other.rawValue) == other.rawValue;
    }
    [[nodiscard]] constexpr bool intersects(ShortcutModifiers other) const { return (rawValue & other.rawValue) != 0; }
    [[nodiscard]] constexpr ShortcutModifiers united(ShortcutModifiers other) const {
        return ShortcutModifiers(rawValue | other.rawValue);
    }
    [[nodiscard]] constexpr ShortcutModifiers intersected(ShortcutModifiers other) const {
        return ShortcutModifiers(rawValue & other.rawValue);
    }
    [[nodiscard]] constexpr ShortcutModifiers subtracting(ShortcutModifiers other) const {
        return ShortcutModifiers(rawValue & ~other.rawValue);
    }
    constexpr void insert(ShortcutModifiers other) { rawValue |= other.rawValue; }
    constexpr void remove(ShortcutModifiers other) { rawValue &= ~other.rawValue; }
    [[nodiscard]] int count() const { return __builtin_popcountll(rawValue); }

    friend constexpr bool operator==(ShortcutModifiers, ShortcutModifiers) = default;
};

// The global shortcut: a key with modifiers, a chord of modifiers only (no key code), or one
// modifier key on its own (its key code with its own flag). Key codes are the stored form's virtual
// key codes; the X11 layer maps physical keys onto them.
struct ShortcutBinding {
    std::optional<std::uint16_t> keyCode;
    ShortcutModifiers modifiers;

    using Naming = std::function<QString(std::uint16_t)>;

    ShortcutBinding() = default;
    // Masks the modifiers to the supported ones.
    ShortcutBinding(std::optional<std::uint16_t> keyCode, ShortcutModifiers modifiers);
    // Keeps the modifiers as given, as decoding does.
    [[nodiscard]] static ShortcutBinding unmasked(std::optional<std::uint16_t> keyCode, ShortcutModifiers modifiers);

    static const ShortcutBinding initial;        // Ctrl+Alt+Space
    static const ShortcutBinding functionAlone;  // Fn pressed alone; never valid
    static constexpr double loneModifierHold = 0.2;

    static const std::map<std::uint16_t, ShortcutModifiers>& loneModifierKeys();
    static const std::set<std::uint16_t>& modifierKeyCodes();
    static const std::vector<std::uint16_t>& functionKeyCodes();

    [[nodiscard]] bool isValid() const;
    [[nodiscard]] std::optional<QString> unusable() const;
    [[nodiscard]] bool needsAccessibility() const;
    [[nodiscard]] bool isLoneModifier() const;

    // The key caps to show ("Ctrl", "Alt", "Space"), and those caps joined with "+".
    [[nodiscard]] QStringList keys(const Naming& naming) const;
    [[nodiscard]] QString displayName(const Naming& naming) const;

    friend bool operator==(const ShortcutBinding&, const ShortcutBinding&) = default;
};

}  // namespace quillora
