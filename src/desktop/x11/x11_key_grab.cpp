#include "desktop/x11/x11_key_grab.h"

#include "desktop/x11/x11_key_map.h"

#include <cstdlib>

namespace quillora::X11KeyGrab {

namespace {

struct Target {
    std::uint8_t keycode;
    std::uint16_t modifiers;
};

std::optional<Target> target(const ShortcutBinding& binding) {
    if (!binding.keyCode) return std::nullopt;
    const auto keycode = X11KeyMap::xKeycode(*binding.keyCode);
    const auto modifiers = X11KeyMap::toXState(binding.modifiers);
    if (!keycode || !modifiers) return std::nullopt;
    return Target{*keycode, *modifiers};
}

}  // namespace

Result grab(xcb_connection_t* connection, xcb_window_t root, const ShortcutBinding& binding) {
    const auto t = target(binding);
    if (!t) return Result::unsupported;
    Result result = Result::grabbed;
    for (auto lock : X11KeyMap::lockCombinations()) {
        auto cookie = xcb_grab_key_checked(connection, 1, root, std::uint16_t(t->modifiers | lock), t->keycode,
                                           XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
        if (auto* error = xcb_request_check(connection, cookie)) {
            result = error->error_code == XCB_ACCESS ? Result::taken : Result::failed;
            std::free(error);
        }
    }
    if (result != Result::grabbed) ungrab(connection, root, binding);
    return result;
}

void ungrab(xcb_connection_t* connection, xcb_window_t root, const ShortcutBinding& binding) {
    const auto t = target(binding);
    if (!t) return;
    // Ungrabbing only releases this client's own grabs, so a refused combination is left alone.
    for (auto lock : X11KeyMap::lockCombinations()) {
        xcb_ungrab_key(connection, t->keycode, root, std::uint16_t(t->modifiers | lock));
    }
    // A round trip, so the combination is free for others once this returns.
    std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
}

xcb_window_t rootWindow(xcb_connection_t* connection) {
    const auto* setup = xcb_get_setup(connection);
    return xcb_setup_roots_iterator(setup).data->root;
}

}  // namespace quillora::X11KeyGrab
