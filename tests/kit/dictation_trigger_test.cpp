#include "kit/dictation_trigger.h"

#include <gtest/gtest.h>

#include <vector>

namespace quillora {
namespace {

using Input = DictationTriggerInput;
using Action = DictationTriggerAction;
using Mode = DictationTriggerMode;

struct Step {
    Input input;
    double at;
    std::optional<Action> expected;
};

struct Sequence {
    const char* what;
    Mode mode;
    std::vector<Step> steps;
};

// The session records from a start until a finish or cancel.
TEST(DictationTrigger, ProducesTheSequencesOfEachMode) {
    const Sequence sequences[] = {
        {"hold", Mode::hold, {{Input::pressed, 0, Action::start}, {Input::released, 1, Action::finish}}},
        {"hold, lone key",
         Mode::hold,
         {{Input::heldAlone, 0, Action::start}, {Input::released, 1, Action::finish}}},
        {"hold, tapped", Mode::hold, {{Input::tapped, 0, std::nullopt}}},
        {"toggle",
         Mode::toggle,
         {{Input::pressed, 0, Action::start},
          {Input::released, 0.1, std::nullopt},
          {Input::pressed, 2, Action::finish},
          {Input::released, 2.1, std::nullopt}}},
        {"toggle, lone key",
         Mode::toggle,
         {{Input::tapped, 0, Action::start}, {Input::tapped, 1, Action::finish}}},
        {"both, released at the tap limit",
         Mode::both,
         {{Input::pressed, 10, Action::start}, {Input::released, 10.3, Action::finish}}},
        {"both, released just before the tap limit",
         Mode::both,
         {{Input::pressed, 10, Action::start},
          {Input::released, 10.299, std::nullopt},
          {Input::pressed, 12, Action::finish},
          {Input::released, 12.1, std::nullopt}}},
        {"both, a lone key held alone counts from its press",
         Mode::both,
         {{Input::heldAlone, 10.2, Action::start}, {Input::released, 10.3, Action::finish}}},
        {"both, lone key tapped then held",
         Mode::both,
         {{Input::tapped, 0, Action::start}, {Input::heldAlone, 2, Action::finish}}},
        {"combined while held cancels",
         Mode::hold,
         {{Input::heldAlone, 0, Action::start}, {Input::combined, 0.5, Action::cancel}}},
    };
    for (const auto& s : sequences) {
        SCOPED_TRACE(s.what);
        DictationTrigger trigger(Mode::hold);
        trigger.mode = s.mode;
        bool recording = false;
        for (const auto& step : s.steps) {
            const auto action = trigger.handle(step.input, recording, step.at);
            EXPECT_EQ(action, step.expected) << "at " << step.at;
            if (action == Action::start) recording = true;
            if (action == Action::finish || action == Action::cancel) recording = false;
        }
    }
}

TEST(DictationTrigger, ALatchedDictationEndedElsewhereIsForgotten) {
    DictationTrigger trigger(Mode::toggle);
    EXPECT_EQ(trigger.handle(Input::tapped, false, 0), Action::start);
    EXPECT_TRUE(trigger.latched());
    EXPECT_EQ(trigger.handle(Input::pressed, false, 5), Action::start);
    EXPECT_FALSE(trigger.latched());
}

TEST(DictationTriggerMode, HasExactRawValuesAndInstructions) {
    EXPECT_EQ(DictationTriggerModes::fromRawValue(QStringLiteral("both")), Mode::both);
    EXPECT_FALSE(DictationTriggerModes::fromRawValue(QStringLiteral("Toggle")));
    EXPECT_EQ(DictationTriggerModes::instruction(Mode::hold, QStringLiteral("Ctrl+Alt+Space")),
              QStringLiteral("Hold Ctrl+Alt+Space to dictate"));
    EXPECT_EQ(DictationTriggerModes::instruction(Mode::both, QStringLiteral("X")),
              QStringLiteral("Hold or tap X to dictate"));
}

}  // namespace
}  // namespace quillora
