#include "kit/shortcut/shortcut_matcher.h"

#include "kit/shortcut/shortcut_capture.h"

#include <gtest/gtest.h>

#include <vector>

namespace quillora {
namespace {

const ShortcutModifiers none;
const auto ctrl = ShortcutModifiers::control();
const auto alt = ShortcutModifiers::option();
const auto shift = ShortcutModifiers::shift();
const auto super = ShortcutModifiers::command();
const auto ctrlAlt = ctrl.united(alt);
const auto fnMod = ShortcutModifiers::function();

constexpr std::uint16_t space = 49, keyK = 40, rightAlt = 61, leftAlt = 58, leftCtrl = 59, rightSuper = 54, fnKey = 63;

ShortcutKeyEvent down(std::uint16_t c, ShortcutModifiers m, bool repeat = false) {
    return ShortcutKeyEvent::down(c, m, repeat);
}
ShortcutKeyEvent up(std::uint16_t c, ShortcutModifiers m) { return ShortcutKeyEvent::up(c, m); }
ShortcutKeyEvent mods(ShortcutModifiers m, std::uint16_t key) { return ShortcutKeyEvent::modifiersChanged(m, key); }

// A hold elapsing is written as a step with this marker and the expected result of holdElapsed().
struct Step {
    ShortcutKeyEvent event;
    ShortcutDecision expected;
    bool holdElapses = false;
};

Step elapse(bool result) { return {ShortcutKeyEvent::pointer(), {.consume = result}, true}; }

const ShortcutDecision nothing{};
const ShortcutDecision consumed{.consume = true};
const ShortcutDecision pressedAndConsumed{.consume = true, .pressed = true};
const ShortcutDecision releasedAndConsumed{.consume = true, .released = true};
const ShortcutDecision released{.released = true};
const ShortcutDecision holding{.consume = true, .holding = true};
const ShortcutDecision tapped{.tapped = true};
const ShortcutDecision combined{.combined = true};

struct MatcherCase {
    const char* what;
    ShortcutBinding binding;
    std::vector<Step> steps;
};

const ShortcutBinding rightAltAlone(rightAlt, alt);
const ShortcutBinding chord(std::nullopt, ctrlAlt);

std::vector<MatcherCase> matcherCases() {
    const auto d = ShortcutBinding::initial;
    return {
        {"the default: press, repeats, release",
         d,
         {{mods(ctrl, 59), nothing},
          {mods(ctrlAlt, 58), nothing},
          {down(space, ctrlAlt), pressedAndConsumed},
          {down(space, ctrlAlt, true), consumed},
          {down(space, ctrlAlt, true), consumed},
          {down(space, ctrlAlt, true), consumed},
          {up(space, ctrlAlt), releasedAndConsumed}}},
        {"the default with Shift held too is left to the focused app",
         d,
         {{down(space, ctrlAlt.united(shift)), nothing}, {up(space, ctrlAlt.united(shift)), nothing}}},
        {"the default ends when Ctrl goes up first",
         d,
         {{down(space, ctrlAlt), pressedAndConsumed}, {mods(alt, 59), released}, {up(space, alt), consumed}}},
        {"a repeat never starts the default", d, {{down(space, ctrlAlt, true), nothing}}},
        {"a chord presses, survives extras, releases and presses again",
         chord,
         {{mods(ctrl, 59), nothing},
          {mods(ctrlAlt, 58), pressedAndConsumed},
          {mods(ctrlAlt.united(shift), 56), nothing},
          {mods(ctrlAlt, 56), nothing},
          {mods(ctrl, 58), released},
          {mods(ctrlAlt, 58), pressedAndConsumed}}},
        {"a lone key tapped before its hold time",
         rightAltAlone,
         {{mods(alt, rightAlt), holding}, {mods(none, rightAlt), tapped}}},
        {"a lone key held past its hold time",
         rightAltAlone,
         {{mods(alt, rightAlt), holding}, elapse(true), {mods(none, rightAlt), released}, elapse(false)}},
        {"a lone key stays holding when the other Alt goes down",
         rightAltAlone,
         {{mods(alt, rightAlt), holding}, {mods(alt, leftAlt), nothing}, elapse(true)}},
        {"a held lone key combined with a key",
         rightAltAlone,
         {{mods(alt, rightAlt), holding}, elapse(true), {down(keyK, alt), combined}, {mods(none, rightAlt), nothing}}},
        {"a held lone key combined with a click",
         rightAltAlone,
         {{mods(alt, rightAlt), holding}, elapse(true), {ShortcutKeyEvent::pointer(), combined}}},
        {"a held lone key combined with Super",
         rightAltAlone,
         {{mods(alt, rightAlt), holding}, elapse(true), {mods(alt.united(super), rightSuper), combined}}},
        {"a click during the hold time cancels it silently",
         rightAltAlone,
         {{mods(alt, rightAlt), holding}, {ShortcutKeyEvent::pointer(), nothing}, elapse(false)}},
        {"a lone key pressed while Shift is held never holds",
         rightAltAlone,
         {{mods(shift, 56), nothing}, {mods(shift.united(alt), rightAlt), nothing}, elapse(false)}},
    };
}

TEST(ShortcutMatcher, DecidesEverySequenceAsTheStateTableSays) {
    for (const auto& c : matcherCases()) {
        SCOPED_TRACE(c.what);
        ShortcutMatcher matcher(c.binding);
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            SCOPED_TRACE(testing::Message() << "step " << i);
            const auto& step = c.steps[i];
            if (step.holdElapses) {
                EXPECT_EQ(matcher.holdElapsed(), step.expected.consume);
            } else {
                EXPECT_EQ(matcher.handle(step.event), step.expected);
            }
        }
    }
}

TEST(ShortcutMatcher, ResetReportsWhetherTheShortcutWasDownAndForgetsTheSwallowedKey) {
    ShortcutMatcher matcher(ShortcutBinding::initial);
    EXPECT_EQ(matcher.handle(down(space, ctrlAlt)), pressedAndConsumed);
    EXPECT_TRUE(matcher.reset());
    EXPECT_FALSE(matcher.reset());
    EXPECT_EQ(matcher.handle(up(space, ctrlAlt)), nothing);
    EXPECT_EQ(matcher.binding(), ShortcutBinding::initial);
}

struct CaptureCase {
    const char* what;
    std::vector<ShortcutKeyEvent> events;
    std::optional<ShortcutBinding> result;  // what the last event gives; every earlier one gives none
};

TEST(ShortcutCapture, RecordsKeysChordsAndLoneModifiers) {
    const CaptureCase cases[] = {
        {"Ctrl+K at the K press", {mods(ctrl, leftCtrl), down(keyK, ctrl)}, ShortcutBinding(keyK, ctrl)},
        {"nothing more at the Ctrl release after Ctrl+K",
         {mods(ctrl, leftCtrl), down(keyK, ctrl), up(keyK, ctrl), mods(none, leftCtrl)},
         std::nullopt},
        {"a Ctrl+Alt chord", {mods(ctrl, leftCtrl), mods(ctrlAlt, leftAlt), mods(ctrl, leftAlt)}, chord},
        {"Right Alt alone", {mods(alt, rightAlt), mods(none, rightAlt)}, rightAltAlone},
        {"Left Ctrl alone", {mods(ctrl, leftCtrl), mods(none, leftCtrl)}, ShortcutBinding(leftCtrl, ctrl)},
        {"Fn alone", {mods(fnMod, fnKey), mods(none, fnKey)}, ShortcutBinding::functionAlone},
        {"both Alt keys forget the lone key",
         {mods(alt, leftAlt), mods(alt, rightAlt), mods(alt, leftAlt), mods(none, rightAlt)},
         std::nullopt},
        {"a Ctrl-click is no chord",
         {mods(ctrl, leftCtrl), ShortcutKeyEvent::pointer(), mods(none, leftCtrl)},
         std::nullopt},
        {"repeats and releases record nothing", {down(keyK, ctrl, true), up(keyK, ctrl)}, std::nullopt},
        {"an unmodified key is recorded for the settings to judge", {down(keyK, none)}, ShortcutBinding(keyK, none)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ShortcutCapture capture;
        std::optional<ShortcutBinding> last;
        for (std::size_t i = 0; i < c.events.size(); ++i) {
            last = capture.handle(c.events[i]);
            if (i + 1 < c.events.size() && c.result) {
                EXPECT_FALSE(last.has_value()) << "event " << i;
            }
        }
        EXPECT_EQ(last, c.result);
    }
}

}  // namespace
}  // namespace quillora
