#pragma once

#include "kit/shortcut/shortcut_binding.h"

#include <xcb/xcb.h>

namespace quillora::X11KeyGrab {

enum class Result {
    grabbed,
    taken,        // BadAccess: another client holds a grab of this combination
    unsupported,  // no key code, a key X11 cannot see, or Fn
    failed,       // any other error
};

// Grabs the binding's key with its exact modifiers on the root window, in every lock-modifier
// combination, and waits for the server's answer. A refusal leaves nothing grabbed.
[[nodiscard]] Result grab(xcb_connection_t* connection, xcb_window_t root, const ShortcutBinding& binding);
void ungrab(xcb_connection_t* connection, xcb_window_t root, const ShortcutBinding& binding);

[[nodiscard]] xcb_window_t rootWindow(xcb_connection_t* connection);

}  // namespace quillora::X11KeyGrab
