#include "kit/dictation/readiness.h"

#include <gtest/gtest.h>

#include <string>

using namespace quillora;
using Reason = Availability::Reason;
using Blocker = Readiness::Blocker;
using Model = Readiness::Model;

namespace {

Capabilities capabilities(bool microphone, bool accessibility, Grants grants = {},
                          bool shortcutNeedsAccessibility = false, bool shortcutRegistered = true) {
    return Capabilities{{microphone, accessibility}, grants, shortcutNeedsAccessibility, shortcutRegistered};
}

const auto available = Availability::available();
Availability unavailable(Reason reason) { return Availability::unavailable(reason); }

}  // namespace

TEST(Capabilities, ReportTheEarliestMissingGrantBeforeMissingAccessibility) {
    struct Case {
        std::string name;
        Requirements requirements;
        Grants grants;
        bool accessibility;
        Availability expected;
    };
    using enum Grant;
    const std::vector<Case> cases{
        {"both grants off and no Accessibility",
         {{detectFromWindow, readConversations}, true},
         {},
         false,
         unavailable(Reason::notAllowed(detectFromWindow))},
        {"the second grant off", Requirements::conversations, Grants(GrantSet{detectFromWindow}), false,
         unavailable(Reason::notAllowed(readConversations))},
        {"grants on, Accessibility missing", Requirements::conversations,
         Grants(GrantSet{detectFromWindow, readConversations}), false, unavailable(Reason::needsAccessibility())},
        {"everything there", Requirements::conversations, Grants(GrantSet{detectFromWindow, readConversations}), true,
         available},
        {"learning follows rereading without Accessibility", Requirements::learning,
         Grants(GrantSet{rereadAfterPaste, rememberSituations}), false, available},
        {"learning refused explicitly", Requirements::learning,
         Grants(GrantSet{rereadAfterPaste, rememberSituations},
                GrantSet{rereadAfterPaste, rememberSituations, learnFromEdits}),
         true, unavailable(Reason::notAllowed(learnFromEdits))},
        {"the model resolver needs the model first",
         Requirements::modelResolver,
         {},
         true,
         unavailable(Reason::notAllowed(languageModel))},
        {"nothing needs nothing", Requirements::nothing, {}, false, available},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(capabilities(true, c.accessibility, c.grants).availability(c.requirements), c.expected) << c.name;
    }
}

TEST(Capabilities, JudgeTheNamedFeatures) {
    const Grants all(GrantSet{Grant::detectFromWindow, Grant::readNearbyText});
    EXPECT_EQ(capabilities(false, true, all).recording(), unavailable(Reason::needsMicrophone()));
    EXPECT_EQ(capabilities(true, false).recording(), available);
    EXPECT_EQ(capabilities(true, false, all).paste(), unavailable(Reason::needsAccessibility()));
    EXPECT_EQ(capabilities(true, true).paste(), available) << "pasting needs no grant";
    EXPECT_EQ(capabilities(true, true).projectDetection(), unavailable(Reason::notAllowed(Grant::detectFromWindow)));
    EXPECT_EQ(capabilities(true, false, all).nearbyText(), unavailable(Reason::needsAccessibility()));
    EXPECT_EQ(capabilities(true, true, all).nearbyText(), available);
}

TEST(Capabilities, BlameAccessibilityBeforeRegistrationForTheShortcut) {
    struct Case {
        bool needsAccessibility, accessibility, registered;
        Availability expected;
    };
    const std::vector<Case> cases{
        {true, false, false, unavailable(Reason::needsAccessibility())},
        {true, true, false, unavailable(Reason::notRegistered())},
        {false, false, true, available},
        {true, true, true, available},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(capabilities(true, c.accessibility, {}, c.needsAccessibility, c.registered).shortcut(), c.expected);
    }
}

TEST(Capabilities, CompareGrantsByEffectiveValue) {
    const auto a = capabilities(true, true, Grants(GrantSet{}, GrantSet{Grant::languageModel}));
    EXPECT_EQ(a, capabilities(true, true, Grants()));
    EXPECT_NE(a, capabilities(true, true, Grants(GrantSet{Grant::languageModel})));
    EXPECT_NE(a, capabilities(true, true, Grants(), false, false));
    EXPECT_NE(Reason::notAllowed(Grant::languageModel), Reason::notAllowed(Grant::modelResolver));
}

TEST(Readiness, NamesTheFirstBlocker) {
    struct Case {
        std::string name;
        Capabilities capabilities;
        Model model;
        std::optional<Blocker> expected;
    };
    const std::vector<Case> cases{
        {"microphone before the model", capabilities(false, true), Model::needsSetup(), Blocker::microphone()},
        {"the model with its state", capabilities(true, true), Model::needsSetup(),
         Blocker::model(Model::needsSetup())},
        {"a preparing model with its progress", capabilities(true, true), Model::preparing(0.4),
         Blocker::model(Model::preparing(0.4))},
        {"accessibility for a shortcut that needs it", capabilities(true, false, {}, true, true), Model::ready(),
         Blocker::accessibility()},
        {"accessibility is not needed otherwise", capabilities(true, false, {}, false, true), Model::ready(),
         std::nullopt},
        {"an unregistered shortcut", capabilities(true, true, {}, false, false), Model::ready(), Blocker::shortcut()},
        {"everything in place", capabilities(true, true, {}, true, true), Model::ready(), std::nullopt},
    };
    for (const auto& c : cases) {
        const Readiness readiness{c.capabilities, c.model};
        EXPECT_EQ(readiness.blocker(), c.expected) << c.name;
        EXPECT_EQ(readiness.isReady(), !c.expected.has_value()) << c.name;
    }
}

TEST(Readiness, DistinguishesPreparingModelsByProgress) {
    EXPECT_NE((Readiness{capabilities(true, true), Model::preparing(0.1)}),
              (Readiness{capabilities(true, true), Model::preparing(0.2)}));
    EXPECT_EQ(Model::preparing(0.5), Model::preparing(0.5));
    EXPECT_NE(Model::ready(), Model::needsSetup());
}
