#include "kit/dictation/readiness_texts.h"

#include <gtest/gtest.h>

#include <limits>

namespace quillora {
namespace {

const QString shortcut = QStringLiteral("Ctrl+Alt+Space");

struct ReadinessCase {
    const char* name;
    bool microphone;
    bool accessibility;
    bool needsAccessibility;
    bool registered;
    Readiness::Model model;
    DictationTriggerMode mode;
    const char* title;
    const char* detail;
};

class ReadinessTextsTable : public ::testing::TestWithParam<ReadinessCase> {};

TEST_P(ReadinessTextsTable, NamesTheFirstBlockerOrHowToDictate) {
    const auto& c = GetParam();
    Readiness readiness;
    readiness.capabilities.permissions = {c.microphone, c.accessibility};
    readiness.capabilities.shortcutNeedsAccessibility = c.needsAccessibility;
    readiness.capabilities.shortcutRegistered = c.registered;
    readiness.model = c.model;
    EXPECT_EQ(ReadinessTexts::title(readiness), QString::fromUtf8(c.title));
    EXPECT_EQ(ReadinessTexts::detail(readiness, shortcut, c.mode), QString::fromUtf8(c.detail));
    EXPECT_EQ(ReadinessTexts::title(readiness) == QStringLiteral("Ready"), readiness.isReady());
}

using M = Readiness::Model;
using T = DictationTriggerMode;
INSTANTIATE_TEST_SUITE_P(
    States, ReadinessTextsTable,
    ::testing::Values(ReadinessCase{"microphoneOffAndModelToSetUp", false, true, false, true, M::needsSetup(), T::hold,
                                    "Allow the microphone", "Dictation is off until then"},
                      ReadinessCase{"preparingAtZero", true, true, false, true, M::preparing(0), T::hold,
                                    "Preparing the speech model", "Dictation is off until then"},
                      ReadinessCase{"preparingAlmostNothing", true, true, false, true, M::preparing(0.004), T::hold,
                                    "Preparing the speech model", "0% · dictation starts when it finishes"},
                      ReadinessCase{"preparingHalfway", true, true, false, true, M::preparing(0.42), T::hold,
                                    "Preparing the speech model", "42% · dictation starts when it finishes"},
                      ReadinessCase{"preparingAlmostDone", true, true, false, true, M::preparing(0.996), T::hold,
                                    "Preparing the speech model", "100% · dictation starts when it finishes"},
                      ReadinessCase{"preparingDone", true, true, false, true, M::preparing(1), T::hold,
                                    "Preparing the speech model", "Dictation is off until then"},
                      ReadinessCase{"preparingNotANumber", true, true, false, true,
                                    M::preparing(std::numeric_limits<double>::quiet_NaN()), T::hold,
                                    "Preparing the speech model", "Dictation is off until then"},
                      ReadinessCase{"modelToSetUp", true, true, false, true, M::needsSetup(), T::hold,
                                    "Set up the speech model", "Dictation is off until then"},
                      ReadinessCase{"shortcutWaitsForAccessibility", true, false, true, false, M::ready(), T::hold,
                                    "Allow Accessibility", "Needed for Ctrl+Alt+Space"},
                      ReadinessCase{"shortcutNotRegistered", true, true, false, false, M::ready(), T::hold,
                                    "Shortcut unavailable", "Another app may be using Ctrl+Alt+Space"},
                      ReadinessCase{"readyBoth", true, true, false, true, M::ready(), T::both, "Ready",
                                    "Hold or tap Ctrl+Alt+Space to dictate"},
                      ReadinessCase{"readyHoldNeedingAccessibilityThatIsGranted", true, true, true, true, M::ready(),
                                    T::hold, "Ready", "Hold Ctrl+Alt+Space to dictate"},
                      ReadinessCase{"readyWithoutAccessibilityCopies", true, false, false, true, M::ready(), T::toggle,
                                    "Ready", "Press Ctrl+Alt+Space to dictate · results are copied"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quillora
