#include "desktop/shortcut/shortcut_tap_state.h"

namespace quillora {

using Kind = ShortcutAction::Kind;

std::vector<ShortcutAction> ShortcutTapState::actions(const ShortcutDecision& d) {
    std::vector<ShortcutAction> list;
    if (d.pressed) list.push_back(ShortcutAction::of(Kind::pressed));
    if (d.released) list.push_back(ShortcutAction::of(Kind::released));
    if (d.combined) list.push_back(ShortcutAction::of(Kind::combined));
    if (d.tapped) list.push_back(ShortcutAction::of(Kind::tapped));
    return list;
}

TapResponse ShortcutTapState::captureResult(std::optional<ShortcutBinding> binding, bool consume) {
    TapResponse response{consume, {}, false};
    if (binding) {
        capture.reset();
        response.actions.push_back(ShortcutAction::captured(*binding));
    }
    return response;
}

TapResponse ShortcutTapState::matcherResult(const ShortcutDecision& decision) {
    return {decision.consume, actions(decision), decision.holding};
}

TapResponse ShortcutTapState::handleKey(const TapKeyEvent& event) {
    const auto code = event.code;
    if (event.kind == TapKeyEvent::Kind::flagsChanged && code == fnKey) {
        physicalFn = event.flags.contains(ShortcutModifiers::function());
    }
    auto m = event.flags.intersected(ShortcutModifiers::supported());
    if (physicalFn) {
        m.insert(ShortcutModifiers::function());
    } else {
        m.remove(ShortcutModifiers::function());
    }
    switch (event.kind) {
    case TapKeyEvent::Kind::down:
        if (capture) {
            swallowed.insert(code);
            if (code == escapeKey && m.isEmpty()) {
                capture.reset();
                return {true, {ShortcutAction::of(Kind::captureCancelled)}, false};
            }
            return captureResult(capture->handle(ShortcutKeyEvent::down(code, m, event.repeated)), true);
        }
        if (escapeCancels && code == escapeKey && m.isEmpty()) {
            swallowed.insert(escapeKey);
            if (event.repeated) return {true, {}, false};
            return {true, {ShortcutAction::of(Kind::escape)}, false};
        }
        return matcherResult(matcher.handle(ShortcutKeyEvent::down(code, m, event.repeated)));
    case TapKeyEvent::Kind::up:
        if (swallowed.erase(code) > 0) return {true, {}, false};
        if (capture) return captureResult(capture->handle(ShortcutKeyEvent::up(code, m)), false);
        return matcherResult(matcher.handle(ShortcutKeyEvent::up(code, m)));
    case TapKeyEvent::Kind::flagsChanged:
        if (capture) return captureResult(capture->handle(ShortcutKeyEvent::modifiersChanged(m, code)), m.count() >= 2);
        return matcherResult(matcher.handle(ShortcutKeyEvent::modifiersChanged(m, code)));
    }
    return {};
}

std::vector<ShortcutAction> ShortcutTapState::handlePointer() {
    if (capture) {
        (void)capture->handle(ShortcutKeyEvent::pointer());
        return {};
    }
    return actions(matcher.handle(ShortcutKeyEvent::pointer()));
}

std::vector<ShortcutAction> ShortcutTapState::disabled() {
    matcher.reset();
    capture.reset();
    swallowed.clear();
    return {ShortcutAction::of(Kind::interrupted), ShortcutAction::of(Kind::captureCancelled)};
}

}  // namespace quillora
