#pragma once

#include "kit/shortcut/shortcut_matcher.h"

#include <optional>

namespace quillora {

// Records a new binding from what the user presses: a key with the modifiers held at its press, or
// a chord or lone modifier key when the modifiers are let go without any key or click between.
class ShortcutCapture {
public:
    std::optional<ShortcutBinding> handle(const ShortcutKeyEvent& event);

private:
    ShortcutModifiers m_chord;
    std::optional<std::uint16_t> m_lone;
    bool m_keyed = false;
};

}  // namespace quillora
