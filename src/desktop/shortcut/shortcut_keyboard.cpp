#include "desktop/shortcut/shortcut_keyboard.h"

#include "desktop/x11/x11_key_map.h"

#include <memory>

namespace quillora {

ShortcutKeyboard ShortcutKeyboard::live(const QString& display) {
    auto names = std::make_shared<X11KeyNames>(display);
    return {
        [names](std::uint16_t code) { return names->keyName(code); },
        [](std::uint16_t, ShortcutModifiers) { return false; },
        [] { return std::optional<ShortcutBinding>(); },
    };
}

}  // namespace quillora
