/*
 * Judges shortcut bindings by a table that pairs a key code and modifier bits with the answers a
 * binding should give: valid, unusable and why, in need of accessibility access, a lone modifier,
 * and its displayed name. Two further tests check that building strips unsupported bits while
 * unmasked keeps them, and that the key tables have the expected sizes and ends.
 */
#include "kit/shortcut/shortcut_binding.h"

#include <gtest/gtest.h>

namespace quillora {
namespace {

// The names on the left follow the ones displayName shows, so Alt is the option bit and Super the
// command bit.
constexpr auto ctrl = ShortcutModifiers::controlBit;
constexpr auto alt = ShortcutModifiers::optionBit;
constexpr auto shift = ShortcutModifiers::shiftBit;
constexpr auto super = ShortcutModifiers::commandBit;
constexpr auto fn = ShortcutModifiers::functionBit;

// Fixed names keep the expected texts independent of a keyboard layout; an unlisted code shows up
// as its number, 200 as K200.
QString testName(std::uint16_t code) {
    switch (code) {
    case 49: return QStringLiteral("Space");
    case 0: return QStringLiteral("A");
    case 96: return QStringLiteral("F5");
    default: return QStringLiteral("K%1").arg(code);
    }
}

struct BindingCase {
    const char* what;
    // No key code means a chord of modifiers; it can't be written as 0, which is the code of A.
    std::optional<std::uint16_t> keyCode;
    std::uint64_t modifiers;
    bool valid;
    // Not the opposite of valid: Shift+A is not valid but has no reason here, so both are stated.
    std::optional<const char*> unusable;
    bool needsAccessibility;
    bool loneModifier;
    const char* name;
};

// Right Alt's own flag is needed but isn't repeated in its name, and adding Super makes the
// binding invalid. Accessibility is needed in the rows without a key code, with Right Alt or with
// the Fn flag. Code 127 with Super is accepted, while 200 is refused as beyond the keyboard.
const BindingCase bindingCases[] = {
    {"the default", 49, ctrl | alt, true, {}, false, false, "Ctrl+Alt+Space"},
    {"a Ctrl chord", std::nullopt, ctrl, false, "a chord of fewer than two modifiers", true, false, "Ctrl"},
    {"a Ctrl+Alt chord", std::nullopt, ctrl | alt, true, {}, true, false, "Ctrl+Alt"},
    {"Right Alt alone", 61, alt, true, {}, true, true, "Right Alt"},
    {"Right Alt without its flag", 61, 0, false, "a modifier key without its flag", true, true, "Right Alt"},
    {"Right Alt with Super", 61, alt | super, false, {}, true, true, "Right Alt"},
    {"Fn alone", 63, fn, false, "Fn alone", true, false, "Fn"},
    {"Fn with Ctrl", 63, ctrl, false, {}, false, false, "Fn"},
    {"F5 alone", 96, 0, true, {}, false, false, "F5"},
    {"F5 with Fn", 96, fn, true, {}, true, false, "Fn+F5"},
    {"Shift+A", 0, shift, false, {}, false, false, "Shift+A"},
    {"A alone", 0, 0, false, "a key without modifiers", false, false, "A"},
    {"a key beyond the keyboard", 200, ctrl, false, "key code 200 is beyond the keyboard", false, false, "Ctrl+K200"},
    {"the last key with Super", 127, super, true, {}, false, false, "Super+K127"},
    {"Caps Lock with Ctrl", 57, ctrl, false, {}, false, false, "Ctrl+K57"},
    {"the default with an unsupported bit", 49, ctrl | alt | 0x10000, false, {}, false, false, "Ctrl+Alt+Space"},
    {"every modifier", 0, ctrl | alt | shift | super | fn, true, {}, true, false, "Ctrl+Alt+Shift+Super+Fn+A"},
};

TEST(ShortcutBinding, JudgesAndNamesEveryKindOfBinding) {
    for (const auto& c : bindingCases) {
        SCOPED_TRACE(c.what);
        // The ordinary constructor would strip 0x10000 and turn that row into the valid default.
        const auto binding = ShortcutBinding::unmasked(c.keyCode, ShortcutModifiers(c.modifiers));
        EXPECT_EQ(binding.isValid(), c.valid);
        EXPECT_EQ(binding.unusable(), c.unusable ? std::optional(QString::fromUtf8(*c.unusable)) : std::nullopt);
        EXPECT_EQ(binding.needsAccessibility(), c.needsAccessibility);
        EXPECT_EQ(binding.isLoneModifier(), c.loneModifier);
        EXPECT_EQ(binding.displayName(testName), QString::fromUtf8(c.name));
    }
}

TEST(ShortcutBinding, BuildingMasksModifiersButDecodingKeepsThem) {
    const ShortcutBinding built(std::uint16_t(49), ShortcutModifiers(ctrl | alt | 0x10000));
    EXPECT_EQ(built, ShortcutBinding::initial);
    EXPECT_EQ(ShortcutBinding::initial.modifiers.rawValue, 0xC0000u);
    EXPECT_NE(ShortcutBinding::unmasked(49, ShortcutModifiers(ctrl | alt | 0x10000)), ShortcutBinding::initial);
    EXPECT_NE(ShortcutBinding(std::nullopt, ShortcutModifiers(ctrl | alt)), ShortcutBinding::initial);
    EXPECT_EQ(ShortcutModifiers::supported().rawValue, 0x9E0000u);
}

TEST(ShortcutBinding, KeyTablesHoldTheLoneModifiersAndTwentyFunctionKeys) {
    EXPECT_EQ(ShortcutBinding::loneModifierKeys().size(), 8u);
    EXPECT_FALSE(ShortcutBinding::loneModifierKeys().contains(63));
    EXPECT_EQ(ShortcutBinding::modifierKeyCodes().size(), 10u);
    EXPECT_EQ(ShortcutBinding::functionKeyCodes().size(), 20u);
    // The list isn't in ascending order of code: 122 comes first and 90 last.
    EXPECT_EQ(ShortcutBinding::functionKeyCodes().front(), 122);
    EXPECT_EQ(ShortcutBinding::functionKeyCodes().back(), 90);
    EXPECT_TRUE(ShortcutBinding(std::nullopt, {}).displayName(testName).isEmpty());
}

}  // namespace
}  // namespace quillora
