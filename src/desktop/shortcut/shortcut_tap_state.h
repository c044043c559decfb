#pragma once

#include "desktop/shortcut/shortcut_action.h"
#include "kit/shortcut/shortcut_capture.h"
#include "kit/shortcut/shortcut_matcher.h"

#include <optional>
#include <set>
#include <vector>

namespace quillora {

// One key event as the listener classifies it. `flags` are already in the shortcut's modifier bits.
struct TapKeyEvent {
    enum class Kind { down, up, flagsChanged };
    Kind kind = Kind::down;
    std::uint16_t code = 0;
    ShortcutModifiers flags;
    bool repeated = false;
};

struct TapResponse {
    bool consume = false;
    std::vector<ShortcutAction> actions;
    bool hold = false;
};

// Everything the listener knows about keys: the matcher, a capture in progress, the keys whose
// press it took outside the matcher, the physical Fn key and whether Escape cancels.
struct ShortcutTapState {
    ShortcutMatcher matcher{ShortcutBinding::initial};
    std::optional<ShortcutCapture> capture;
    std::set<std::uint16_t> swallowed;
    bool physicalFn = false;
    bool escapeCancels = false;

    static constexpr std::uint16_t escapeKey = 53;
    static constexpr std::uint16_t fnKey = 63;

    TapResponse handleKey(const TapKeyEvent& event);
    // A pointer press or scroll: never swallowed.
    std::vector<ShortcutAction> handlePointer();
    // The listener lost its events (the X connection broke): start again from nothing.
    std::vector<ShortcutAction> disabled();

    static std::vector<ShortcutAction> actions(const ShortcutDecision& decision);

private:
    TapResponse captureResult(std::optional<ShortcutBinding> binding, bool consume);
    TapResponse matcherResult(const ShortcutDecision& decision);
};

}  // namespace quillora
