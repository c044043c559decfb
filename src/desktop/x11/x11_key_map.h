#pragma once

#include "kit/shortcut/shortcut_binding.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace quillora {

// Maps X11 keys and modifier masks onto the shortcut's stored key codes and modifier flags, and back.
// X key codes here are the evdev ones (Linux input code + 8) that Xorg, Xwayland and Xvfb use; both
// sides are positional, so a stored shortcut means the same physical keys on any layout.
// Ctrl is `control`, Alt (Mod1) is `option`, Shift is `shift`, Super (Mod4) is `command`. The Fn
// key never reaches X11, so `function` is never reported.
namespace X11KeyMap {

// Bit masks of the X protocol's key-button state.
inline constexpr std::uint16_t shiftMask = 1 << 0;
inline constexpr std::uint16_t lockMask = 1 << 1;
inline constexpr std::uint16_t controlMask = 1 << 2;
inline constexpr std::uint16_t mod1Mask = 1 << 3;
inline constexpr std::uint16_t mod2Mask = 1 << 4;  // Num Lock
inline constexpr std::uint16_t mod4Mask = 1 << 6;

// A key X11 reports that has no stored key code is given one above the keyboard's range, so it
// still counts as "another key" but can never be chosen as a shortcut.
inline constexpr std::uint16_t unmappedBase = 0x8000;

[[nodiscard]] std::optional<std::uint16_t> virtualKey(std::uint8_t xKeycode);
[[nodiscard]] std::uint16_t virtualKeyOrUnmapped(std::uint8_t xKeycode);
[[nodiscard]] std::optional<std::uint8_t> xKeycode(std::uint16_t virtualKey);

// The flag a modifier key sets (Caps Lock sets none but is still a modifier key), or none for
// an ordinary key.
[[nodiscard]] bool isModifierKey(std::uint8_t xKeycode);
[[nodiscard]] ShortcutModifiers modifierFlag(std::uint8_t xKeycode);

[[nodiscard]] ShortcutModifiers fromXState(std::uint16_t state);
// Fn has no X mask; a binding using it cannot be grabbed.
[[nodiscard]] std::optional<std::uint16_t> toXState(ShortcutModifiers modifiers);

// The lock modifiers a grab must ignore: every combination of Caps Lock and Num Lock.
[[nodiscard]] const std::vector<std::uint16_t>& lockCombinations();

}  // namespace X11KeyMap

// Key names from the keyboard layout through xkbcommon: the X server's layout when a display is
// reachable, the default US layout otherwise.
class X11KeyNames {
public:
    explicit X11KeyNames(const QString& display = {});
    ~X11KeyNames();
    X11KeyNames(const X11KeyNames&) = delete;
    X11KeyNames& operator=(const X11KeyNames&) = delete;

    // "Space", "A", "F5", "Return"…; "Key <code>" for a code without a key.
    [[nodiscard]] QString keyName(std::uint16_t virtualKey) const;

private:
    struct Keymap;
    std::unique_ptr<Keymap> m_keymap;
};

}  // namespace quillora
