#include "desktop/shortcut/shortcut_tap_state.h"

#include <gtest/gtest.h>

namespace quillora {
namespace {

using Kind = ShortcutAction::Kind;
using EventKind = TapKeyEvent::Kind;

const auto ctrlAlt = ShortcutModifiers::control().united(ShortcutModifiers::option());

TapKeyEvent key(EventKind kind, std::uint16_t code, ShortcutModifiers flags = {}, bool repeated = false) {
    return {kind, code, flags, repeated};
}

std::vector<Kind> kinds(const TapResponse& r) {
    std::vector<Kind> list;
    for (const auto& a : r.actions) list.push_back(a.kind);
    return list;
}

TEST(ShortcutTapState, EscapeCancelsOnlyBareAndOnlyWhileAsked) {
    ShortcutTapState state;
    auto passed = state.handleKey(key(EventKind::down, 53));
    EXPECT_FALSE(passed.consume);
    EXPECT_TRUE(passed.actions.empty());
    (void)state.handleKey(key(EventKind::up, 53));

    state.escapeCancels = true;
    auto press = state.handleKey(key(EventKind::down, 53));
    EXPECT_TRUE(press.consume);
    EXPECT_EQ(kinds(press), std::vector{Kind::escape});
    auto repeat = state.handleKey(key(EventKind::down, 53, {}, true));
    EXPECT_TRUE(repeat.consume);
    EXPECT_TRUE(repeat.actions.empty());
    EXPECT_TRUE(state.handleKey(key(EventKind::up, 53)).consume);

    auto shifted = state.handleKey(key(EventKind::down, 53, ShortcutModifiers::shift()));
    EXPECT_FALSE(shifted.consume);
    EXPECT_TRUE(shifted.actions.empty());
}

TEST(ShortcutTapState, ACaptureSwallowsKeysAndReportsTheFirstBinding) {
    ShortcutTapState state;
    state.capture = ShortcutCapture();
    auto first = state.handleKey(key(EventKind::flagsChanged, 59, ShortcutModifiers::control()));
    EXPECT_FALSE(first.consume) << "a first single modifier passes";
    auto second = state.handleKey(key(EventKind::flagsChanged, 58, ctrlAlt));
    EXPECT_TRUE(second.consume) << "the press that makes two modifiers down is swallowed";
    auto k = state.handleKey(key(EventKind::down, 40, ctrlAlt));
    EXPECT_TRUE(k.consume);
    ASSERT_EQ(k.actions.size(), 1u);
    EXPECT_EQ(k.actions[0], ShortcutAction::captured(ShortcutBinding(std::uint16_t(40), ctrlAlt)));
    EXPECT_FALSE(state.capture);
    EXPECT_TRUE(state.handleKey(key(EventKind::up, 40, ctrlAlt)).consume) << "its release is swallowed too";

    state.capture = ShortcutCapture();
    auto escape = state.handleKey(key(EventKind::down, 53));
    EXPECT_EQ(kinds(escape), std::vector{Kind::captureCancelled});
    EXPECT_FALSE(state.capture);
}

TEST(ShortcutTapState, TheFunctionFlagFollowsThePhysicalFnKeyOnly) {
    ShortcutTapState state;
    state.matcher = ShortcutMatcher(ShortcutBinding(std::uint16_t(96), ShortcutModifiers::function()));
    // The flag that arrow and function keys carry by themselves is dropped.
    EXPECT_TRUE(state.handleKey(key(EventKind::down, 96, ShortcutModifiers::function())).actions.empty());
    (void)state.handleKey(key(EventKind::up, 96));
    (void)state.handleKey(key(EventKind::flagsChanged, 63, ShortcutModifiers::function()));
    EXPECT_EQ(kinds(state.handleKey(key(EventKind::down, 96))), std::vector{Kind::pressed});
    EXPECT_EQ(kinds(state.handleKey(key(EventKind::up, 96))), std::vector{Kind::released});
}

TEST(ShortcutTapState, LosingTheEventsAlwaysInterruptsAndCancelsTheCapture) {
    ShortcutTapState idle;
    const std::vector expected{ShortcutAction::of(Kind::interrupted), ShortcutAction::of(Kind::captureCancelled)};
    EXPECT_EQ(idle.disabled(), expected);
    ShortcutTapState busy;
    busy.capture = ShortcutCapture();
    busy.swallowed.insert(53);
    EXPECT_EQ(busy.disabled(), expected);
    EXPECT_FALSE(busy.capture);
    EXPECT_TRUE(busy.swallowed.empty());
}

}  // namespace
}  // namespace quillora
