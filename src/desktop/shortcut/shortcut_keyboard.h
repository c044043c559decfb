#pragma once

#include "kit/shortcut/shortcut_binding.h"

#include <QString>

#include <functional>
#include <optional>

namespace quillora {

// What the shortcut settings need of the keyboard: key names, whether the desktop itself uses a
// combination, and a shortcut an earlier version kept elsewhere.
struct ShortcutKeyboard {
    std::function<QString(std::uint16_t)> keyName;
    std::function<bool(std::uint16_t, ShortcutModifiers)> takenBySystem;
    std::function<std::optional<ShortcutBinding>()> legacyBinding;

    // Names from the display's keyboard layout. The desktop's own shortcuts are other clients'
    // grabs here, which the conflict probe finds, so nothing counts as taken by the system; no
    // earlier version stored a shortcut on Linux.
    [[nodiscard]] static ShortcutKeyboard live(const QString& display = {});
};

}  // namespace quillora
