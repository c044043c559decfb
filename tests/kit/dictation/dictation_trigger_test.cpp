/*
 * Feeds shortcut events with made-up times to the dictation trigger and checks whether it answers
 * start, finish, cancel or nothing. Driver sets a fake clock, converts its reading to the
 * trigger's time point and passes it on with the input and a flag saying whether a dictation is
 * recording. The trigger remembers a held key, a latch and the mode it started in, so the steps of
 * a sequence depend on their order and each sequence gets its own Driver. Further tests cover the
 * tap limit, mode changes and reset, and the closing ones the raw strings and the texts shown to
 * users.
 */
#include "kit/dictation/dictation_trigger.h"

#include "support/fake_clock.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace quillora;
using Input = DictationTriggerInput;
using Action = DictationTriggerAction;
using Mode = DictationTriggerMode;

namespace {

// Feeds the trigger time points read from the fake clock, as the shortcut handler reads its clock.
struct Driver {
    // Must stay declared before clock: members are initialized in declaration order, and clock is
    // obtained from this object.
    test::FakeClock fake{1000.0};
    UptimeClock clock = fake.clock();
    DictationTrigger trigger;

    explicit Driver(Mode mode) : trigger(mode) {}

    DictationTrigger::TimePoint now() const {
        // Rounds to the nearest nanosecond instead of cutting off. A reading such as 1000.3 can
        // lie just below its decimal value as a double, and truncation could then make a hold of
        // exactly 0.3 s a nanosecond too short.
        return DictationTrigger::TimePoint(
            std::chrono::round<std::chrono::nanoseconds>(std::chrono::duration<double>(clock.now())));
    }
    std::optional<Action> at(double offset, Input input, bool recording) {
        // Offsets count from the start of the sequence, not from the previous step.
        fake.set(1000.0 + offset);
        return trigger.handle(input, recording, now());
    }
};

struct Step {
    // combined means cancel only while the key is held, and then even if nothing is recording.
    // When the trigger is idle or latched it gives no action.
    Input input;
    // What the trigger is told, not what it decided. False on the step after a start stands for a
    // start that was refused or a dictation that has already ended, and in both cases the trigger
    // must not stay latched.
    bool recording;
    double at;
    std::optional<Action> expected;
};

struct Sequence {
    std::string name;
    Mode mode;
    // Order matters within these steps. In the re-arming case a second press at 1 s with the key
    // still down gives start again, the tap at 1.5 s gives nothing, and the release at 2 s
    // finishes.
    std::vector<Step> steps;
};

constexpr auto none = std::nullopt;

}  // namespace

// In hold mode the release finishes, and in toggle mode the next press does. Mode both decides by
// length: released after 1 s it finishes, but released after 0.1 s it latches and finishes at the
// press 4 s in.
TEST(DictationTrigger, ProducesTheDecisionsOfEveryShortcutSequence) {
    using enum Input;
    const std::vector<Sequence> sequences{
        {"hold: press then release finishes",
         Mode::hold,
         {{pressed, false, 0, Action::start}, {released, true, 2, Action::finish}}},
        {"hold: lone hold then release finishes",
         Mode::hold,
         {{heldAlone, false, 0, Action::start}, {released, true, 1, Action::finish}}},
        {"hold: a tap does nothing", Mode::hold, {{tapped, false, 0, none}}},
        {"toggle: second press finishes",
         Mode::toggle,
         {{pressed, false, 0, Action::start},
          {released, true, 0.1, none},
          {pressed, true, 3, Action::finish},
          {released, false, 3.1, none}}},
        {"toggle: taps start and finish",
         Mode::toggle,
         {{tapped, false, 0, Action::start}, {tapped, true, 2, Action::finish}}},
        {"toggle: a refused start leaves the key idle",
         Mode::toggle,
         {{pressed, false, 0, Action::start}, {released, false, 0.1, none}, {pressed, false, 1, Action::start}}},
        {"both: long hold finishes on release",
         Mode::both,
         {{pressed, false, 0, Action::start}, {released, true, 1, Action::finish}}},
        {"both: short press latches until the next press",
         Mode::both,
         {{pressed, false, 0, Action::start},
          {released, true, 0.1, none},
          {pressed, true, 4, Action::finish},
          {released, false, 4.5, none}}},
        {"both: tap then tap", Mode::both, {{tapped, false, 0, Action::start}, {tapped, true, 2, Action::finish}}},
        {"both: tap then lone hold",
         Mode::both,
         {{tapped, false, 0, Action::start}, {heldAlone, true, 2, Action::finish}}},
        {"combined while held cancels",
         Mode::both,
         {{heldAlone, false, 0, Action::start}, {combined, true, 0.5, Action::cancel}}},
        {"combined cancels even when nothing captures",
         Mode::hold,
         {{pressed, false, 0, Action::start}, {combined, false, 0.5, Action::cancel}}},
        {"combined while idle or latched does nothing",
         Mode::toggle,
         {{combined, false, 0, none},
          {tapped, false, 1, Action::start},
          {combined, true, 2, none},
          {tapped, true, 3, Action::finish}}},
        {"a latch whose dictation ended is dropped before the input",
         Mode::toggle,
         {{tapped, false, 0, Action::start}, {pressed, false, 5, Action::start}}},
        {"release while idle or latched does nothing",
         Mode::toggle,
         {{released, false, 0, none},
          {tapped, false, 1, Action::start},
          {released, true, 2, none},
          {tapped, true, 3, Action::finish}}},
        {"hold-mode dictation with the key down re-arms instead of finishing",
         Mode::hold,
         {{pressed, false, 0, Action::start},
          {pressed, true, 1, Action::start},
          {tapped, true, 1.5, none},
          {released, true, 2, Action::finish}}},
        {"a dictation started by other means ends at any press", Mode::hold, {{pressed, true, 0, Action::finish}}},
    };
    for (const auto& sequence : sequences) {
        // A shared Driver would carry a held key or latch from one sequence into the next.
        Driver d(sequence.mode);
        for (size_t i = 0; i < sequence.steps.size(); ++i) {
            const auto& step = sequence.steps[i];
            EXPECT_EQ(d.at(step.at, step.input, step.recording), step.expected) << sequence.name << ", step " << i;
        }
    }
}

// The limit is 0.3 s and belongs to the hold: 0.3 finishes, 0.299 latches. If nothing is recording
// at the release, the short press leaves no latch.
TEST(DictationTrigger, FinishesAHoldOfExactlyTheTapLimitAndLatchesAShorterOne) {
    struct Case {
        Input start;
        // Seconds after the start input, not after the key went down. A lone hold is credited with
        // 0.2 s, so 0.1 makes 0.3 and finishes, while 0.05 makes 0.25 and latches.
        double releasedAfter;
        bool recording;
        std::optional<Action> result;
        bool latched;
    };
    const std::vector<Case> cases{
        {Input::pressed, 0.3, true, Action::finish, false},
        {Input::pressed, 0.299, true, none, true},
        {Input::pressed, 0.299, false, none, false},
        // A lone hold arrives 0.2 s after the key went down.
        {Input::heldAlone, 0.1, true, Action::finish, false},
        {Input::heldAlone, 0.05, true, none, true},
    };
    for (const auto& c : cases) {
        Driver d(Mode::both);
        ASSERT_EQ(d.at(0.0, c.start, false), Action::start);
        EXPECT_EQ(d.at(c.releasedAfter, Input::released, c.recording), c.result) << c.releasedAfter;
        EXPECT_EQ(d.trigger.latched(), c.latched) << c.releasedAfter;
        // The release clears the held key whether it finished, latched or did nothing.
        EXPECT_FALSE(d.trigger.held());
    }
}

TEST(DictationTrigger, KeepsTheStartedModeWhenTheModeChangesMidDictation) {
    Driver d(Mode::both);
    ASSERT_EQ(d.at(0, Input::pressed, false), Action::start);
    ASSERT_EQ(d.at(0.1, Input::released, true), none);
    // Takes effect with the next start. The latched dictation keeps the mode it began with; judged
    // by hold mode, it would have no press to end it.
    d.trigger.setMode(Mode::hold);
    EXPECT_EQ(d.trigger.startedMode(), Mode::both);
    EXPECT_EQ(d.at(2, Input::pressed, true), Action::finish) << "the latched dictation still ends on a press";
    EXPECT_EQ(d.at(3, Input::pressed, false), Action::start);
    EXPECT_EQ(d.trigger.startedMode(), Mode::hold);
    // The same 0.1 s hold that latched under both now finishes, because hold mode knows no tap
    // limit.
    EXPECT_EQ(d.at(3.1, Input::released, true), Action::finish);
}

TEST(DictationTrigger, TapInHoldModeRecordsTheModeButStartsNothing) {
    Driver d(Mode::both);
    d.trigger.setMode(Mode::hold);
    // Hold mode needs a key that stays down, so a tap gives no action and no latch, although the
    // mode is still recorded as the started one.
    EXPECT_EQ(d.at(0, Input::tapped, false), none);
    EXPECT_EQ(d.trigger.startedMode(), Mode::hold);
    EXPECT_FALSE(d.trigger.latched());
}

TEST(DictationTrigger, ResetWhileHeldMakesTheReleaseDoNothing) {
    Driver d(Mode::hold);
    ASSERT_EQ(d.at(0, Input::pressed, false), Action::start);
    d.trigger.reset();
    // reset forgets the held key, and a release finishes only a press the trigger remembers. The
    // recording flag alone isn't enough. The configured mode survives.
    EXPECT_EQ(d.at(1, Input::released, true), none);
    EXPECT_EQ(d.trigger.mode(), Mode::hold);
}

TEST(DictationTrigger, ReadsTheSuspendInclusiveClockForward) {
    // Reads the real clock, unlike the tests above. Two readings in a row may be equal, hence the
    // check for less or equal.
    const auto a = DictationTrigger::Clock::now();
    const auto b = DictationTrigger::Clock::now();
    EXPECT_LE(a, b);
    EXPECT_GT(a.time_since_epoch().count(), 0);
}

TEST(DictationTriggerMode, RoundTripsEveryRawStringAndRejectsOthers) {
    for (auto mode : {Mode::hold, Mode::toggle, Mode::both})
        EXPECT_EQ(dictationTriggerModeFromRaw(rawValue(mode)), mode);
    // Pins one spelling, which a round trip can't do. The lines below show that letter case counts
    // and that an empty string is no mode.
    EXPECT_EQ(rawValue(Mode::both), "both");
    EXPECT_EQ(dictationTriggerModeFromRaw("Hold"), std::nullopt);
    EXPECT_EQ(dictationTriggerModeFromRaw(""), std::nullopt);
}

TEST(DictationTriggerMode, WordsEveryTextOfEveryMode) {
    namespace T = DictationTriggerTexts;
    // The expected texts are UTF-8 literals and contain an ellipsis outside ASCII, so each is
    // converted with fromUtf8 before the comparison.
    struct Texts {
        Mode mode;
        const char* title;
        const char* instruction;
        const char* listening;
        const char* practiceListening;
        const char* explanationPaste;
        const char* explanationCopy;
    };
    const std::vector<Texts> table{
        {Mode::hold, "Hold", "Hold Ctrl+Alt+Space to dictate", "Listening… release the shortcut when finished.",
         "Listening… release the shortcut to see your words.", "Hold to dictate, release to paste.",
         "Hold to dictate, release to copy."},
        {Mode::toggle, "Press to Start", "Press Ctrl+Alt+Space to dictate",
         "Listening… press the shortcut again when finished.", "Listening… press the shortcut again to see your words.",
         "Press to start, press again to paste. Esc cancels.", "Press to start, press again to copy. Esc cancels."},
        {Mode::both, "Hold or Tap", "Hold or tap Ctrl+Alt+Space to dictate",
         "Listening… release the shortcut, or press it again if you tapped it, when finished.",
         "Listening… release the shortcut, or press it again if you tapped it, to see your words.",
         "Hold to dictate and release to paste, or tap to start and press again to paste.",
         "Hold to dictate and release to copy, or tap to start and press again to copy."},
    };
    for (const auto& t : table) {
        SCOPED_TRACE(rawValue(t.mode).toStdString());
        EXPECT_EQ(T::title(t.mode), QString::fromUtf8(t.title));
        // The shortcut is passed in by the caller, so the sentence follows whatever key
        // combination is given.
        EXPECT_EQ(T::instruction(t.mode, "Ctrl+Alt+Space"), QString::fromUtf8(t.instruction));
        // The flag picks the practice wording, which speaks of seeing the words instead of
        // finishing. In explanation the flag chooses between paste and copy.
        EXPECT_EQ(T::listening(t.mode, false), QString::fromUtf8(t.listening));
        EXPECT_EQ(T::listening(t.mode, true), QString::fromUtf8(t.practiceListening));
        EXPECT_EQ(T::explanation(t.mode, true), QString::fromUtf8(t.explanationPaste));
        EXPECT_EQ(T::explanation(t.mode, false), QString::fromUtf8(t.explanationCopy));
        // For each mode these two are only required to have some text; exact wording is pinned
        // below for one mode each.
        EXPECT_FALSE(T::detail(t.mode).isEmpty());
        EXPECT_FALSE(T::tooShort(t.mode).isEmpty());
    }
    // U+2026 is a single UTF-16 unit, so it counts as 1, where three full stops would count as 0.
    EXPECT_EQ(T::listening(Mode::hold, false).count(u'\u2026'), 1) << "one ellipsis character, not three dots";
    EXPECT_EQ(T::detail(Mode::toggle), "One press starts, the next finishes. Esc cancels.");
    EXPECT_EQ(T::tooShort(Mode::both), "Hold the shortcut a little longer, or tap it to keep listening.");
}
