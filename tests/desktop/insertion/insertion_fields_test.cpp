#include "desktop/insertion/insertion_fields.h"

#include "kit/dictation/language.h"
#include "scripted_focus.h"

#include <gtest/gtest.h>

namespace quillora {
namespace {

using test::ScriptedFocus;

struct CaptureCase {
    const char* name;
    std::function<void(ScriptedFocus&)> script;
    QString reason;  // empty: captured
    QString operation;
    std::optional<AXError> code;
};

class InsertionFieldsCapture : public ::testing::TestWithParam<CaptureCase> {};

TEST_P(InsertionFieldsCapture, GivesTheTargetOrTheReasonWithItsStepAndCode) {
    const auto& c = GetParam();
    auto focus = std::make_shared<ScriptedFocus>();
    c.script(*focus);
    InsertionFields fields(focus);
    const auto result = fields.captureNow();
    if (c.reason.isEmpty()) {
        ASSERT_TRUE(result) << result.error().reason.toStdString();
        EXPECT_EQ(result->application, ScriptedFocus::notes());
        return;
    }
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().reason, c.reason);
    EXPECT_EQ(result.error().errorDescription(), c.reason);
    EXPECT_EQ(result.error().operation, c.operation);
    EXPECT_EQ(result.error().code, c.code);
}

const QString changed = QStringLiteral("The destination changed. Copy this transcript when it is ready.");
const QString protectedField = QStringLiteral("The focused field is protected or disabled.");

INSTANTIATE_TEST_SUITE_P(
    Table, InsertionFieldsCapture,
    ::testing::Values(
        CaptureCase{"Captured", [](ScriptedFocus&) {}, {}, {}, {}},
        CaptureCase{"NotTrusted", [](ScriptedFocus& f) { f.isTrusted = false; },
                    QStringLiteral("Accessibility permission is not available."), QStringLiteral("capture"),
                    AXErrorCode::apiDisabled},
        CaptureCase{"NothingInFront", [](ScriptedFocus& f) { f.fronts = {std::nullopt}; },
                    QStringLiteral("Focus a text field in another app before using the shortcut."),
                    QStringLiteral("capture"), std::nullopt},
        CaptureCase{"ThisProgramInFront",
                    [](ScriptedFocus& f) { f.fronts = {AccessibilityApplication(::getpid(), std::nullopt, "q")}; },
                    QStringLiteral("Focus a text field in another app before using the shortcut."),
                    QStringLiteral("capture"), std::nullopt},
        CaptureCase{"NoValueRetriedSystemWideOfAnotherProcess",
                    [](ScriptedFocus& f) {
                        f.applicationFocus = {AXErrorCode::noValue, std::nullopt};
                        f.systemFocus = {AXErrorCode::success, ScriptedFocus::field};
                        f.elementPid = 99;
                    },
                    changed, QStringLiteral("system-wide.identity"), std::nullopt},
        CaptureCase{"CannotCompleteIsNotRetried",
                    [](ScriptedFocus& f) {
                        f.applicationFocus = {AXErrorCode::cannotComplete, std::nullopt};
                    },
                    QStringLiteral("Notes didn’t report a text field in focus. Copy this transcript when it’s ready."),
                    QStringLiteral("application.focused"), AXErrorCode::cannotComplete},
        CaptureCase{"SystemWideWithoutElement",
                    [](ScriptedFocus& f) {
                        f.applicationFocus = {AXErrorCode::noValue, std::nullopt};
                    },
                    QStringLiteral("Notes didn’t report a text field in focus. Copy this transcript when it’s ready."),
                    QStringLiteral("system-wide.focused"), AXErrorCode::noValue},
        CaptureCase{"PidUnreadable", [](ScriptedFocus& f) { f.pidCode = AXErrorCode::invalidUIElement; }, changed,
                    QStringLiteral("application.identity"), AXErrorCode::invalidUIElement},
        CaptureCase{"FrontChangedWhileFetching",
                    [](ScriptedFocus& f) {
                        f.fronts = {ScriptedFocus::notes(), AccessibilityApplication(7, {}, "b")};
                    },
                    changed, QStringLiteral("application.identity"), std::nullopt},
        CaptureCase{"NoRole", [](ScriptedFocus& f) { f.attributes.erase(QStringLiteral("AXRole")); },
                    QStringLiteral("Notes didn’t report a text field in focus."), QStringLiteral("capture"),
                    std::nullopt},
        CaptureCase{"ButtonRole",
                    [](ScriptedFocus& f) {
                        f.attributes[QStringLiteral("AXRole")] = {0, QStringLiteral("AXButton")};
                    },
                    QStringLiteral("Notes didn’t report a text field in focus."), QStringLiteral("capture"),
                    std::nullopt},
        CaptureCase{"ComboBoxAccepted",
                    [](ScriptedFocus& f) {
                        f.attributes[QStringLiteral("AXRole")] = {0, QStringLiteral("AXComboBox")};
                    },
                    {},
                    {},
                    {}},
        CaptureCase{"SubroleUnreadable",
                    [](ScriptedFocus& f) {
                        f.attributes[QStringLiteral("AXSubrole")] = {AXErrorCode::cannotComplete, {}};
                    },
                    QStringLiteral("Quillora couldn’t check Notes’s text field. Copy this transcript when it’s ready."),
                    QStringLiteral("element.AXSubrole"), AXErrorCode::cannotComplete},
        CaptureCase{"SecureField",
                    [](ScriptedFocus& f) {
                        f.attributes[QStringLiteral("AXSubrole")] = {0, QStringLiteral("AXSecureTextField")};
                    },
                    protectedField, QStringLiteral("capture"), std::nullopt},
        CaptureCase{"ProtectedContent",
                    [](ScriptedFocus& f) {
                        f.attributes[QStringLiteral("AXProtectedContent")] = {0, true};
                    },
                    protectedField, QStringLiteral("capture"), std::nullopt},
        CaptureCase{"Disabled",
                    [](ScriptedFocus& f) {
                        f.attributes[QStringLiteral("AXEnabled")] = {0, false};
                    },
                    protectedField, QStringLiteral("capture"), std::nullopt},
        CaptureCase{
            "FrontChangedAtTheEnd",
            [](ScriptedFocus& f) {
                f.fronts = {ScriptedFocus::notes(), ScriptedFocus::notes(), AccessibilityApplication(7, {}, "b")};
            },
            changed, QStringLiteral("capture"), std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(InsertionFields, AnUnsupportedSelectionIsCapturedAsAbsentAndAcceptsAnySelectionLater) {
    auto focus = std::make_shared<ScriptedFocus>();
    focus->attributes[QStringLiteral("AXSelectedTextRange")] = {AXErrorCode::attributeUnsupported, {}};
    focus->setText(QStringLiteral("hello"));
    InsertionFields fields(focus);
    const auto target = fields.captureNow();
    ASSERT_TRUE(target);
    EXPECT_FALSE(target->selection);
    focus->setSelection(3, 0);
    EXPECT_TRUE(std::holds_alternative<FieldCheck::Focused>(fields.checkNow(*target).verdict));
    EXPECT_EQ(fields.fittedNow(QStringLiteral("x"), *target, LanguageRules(Language::english)), QStringLiteral("x"));
}

TEST(InsertionFields, CheckComparesApplicationFieldAndSelectionInTurn) {
    auto focus = std::make_shared<ScriptedFocus>();
    focus->setText(QStringLiteral("hello"));
    InsertionFields fields(focus);
    const auto target = *fields.captureNow();
    const auto focused = fields.checkNow(target);
    ASSERT_TRUE(std::holds_alternative<FieldCheck::Focused>(focused.verdict));
    EXPECT_EQ(std::get<FieldCheck::Focused>(focused.verdict).state, (FieldState{5, TextRange{2, 0}}));
    focus->setSelection(1, 0);
    EXPECT_EQ(std::get<FieldCheck::Move>(fields.checkNow(target).verdict), FieldCheck::Move::selection);
    focus->applicationFocus.second = AXElement{ScriptedFocus::field.service, QStringLiteral("/other")};
    EXPECT_EQ(std::get<FieldCheck::Move>(fields.checkNow(target).verdict), FieldCheck::Move::field);
    focus->fronts = {AccessibilityApplication(4242, std::nullopt, QStringLiteral("org.example.Notes"))};
    focus->elementPid = 4242;
    EXPECT_EQ(std::get<FieldCheck::Move>(fields.checkNow(target).verdict), FieldCheck::Move::application);
    focus->isTrusted = false;
    EXPECT_TRUE(std::holds_alternative<InsertionTarget::Unavailable>(fields.checkNow(target).verdict));
}

TEST(InsertionFields, FittingReadsSixteenUnitsBeforeAndOneAfter) {
    auto focus = std::make_shared<ScriptedFocus>();
    focus->setText(QStringLiteral("abcdefghijklmnopqrstuvwxyz"));
    InsertionFields fields(focus);
    for (const auto& [location, lower] : {std::pair{10, 0}, std::pair{17, 1}, std::pair{16, 0}}) {
        focus->ranges.clear();
        const InsertionTarget target(ScriptedFocus::notes(), ScriptedFocus::field, TextRange{location, 0});
        (void)fields.fittedNow(QStringLiteral("x"), target, LanguageRules(Language::english));
        ASSERT_EQ(focus->ranges.size(), 2u);
        EXPECT_EQ(focus->ranges[0], (std::pair<std::int64_t, std::int64_t>{lower, location}));
        EXPECT_EQ(focus->ranges[1], (std::pair<std::int64_t, std::int64_t>{location, location + 1}));
    }
    // After a word a leading space; before a word a trailing one.
    const InsertionTarget middle(ScriptedFocus::notes(), ScriptedFocus::field, TextRange{5, 0});
    EXPECT_EQ(fields.fittedNow(QStringLiteral("new"), middle, LanguageRules(Language::english)),
              QStringLiteral(" new "));
}

TEST(InsertionFields, AnchorsReadFortyUnitsEachSide) {
    auto focus = std::make_shared<ScriptedFocus>();
    focus->setText(QStringLiteral("hello world"));
    focus->setSelection(5, 0);
    InsertionFields fields(focus);
    const InsertionTarget target(ScriptedFocus::notes(), ScriptedFocus::field, TextRange{5, 0});
    EXPECT_EQ(fields.anchorsNow(target), (EditWatcherAnchors{QStringLiteral("hello"), QStringLiteral(" world"), 5}));
    focus->setSelection(6, 5);
    EXPECT_EQ(fields.anchorsNow(target), (EditWatcherAnchors{QStringLiteral("hello "), QString(), 6}));
    focus->setSelection(-3, 1);
    EXPECT_FALSE(fields.anchorsNow(target));
}

// A range around the span when it can be read; else the whole value, unless the field is known
// to be longer than 20,000 units.
TEST(InsertionFields, TextAroundASpanIsARangeOrTheWholeValueOfAFieldNotKnownToBeLong) {
    auto focus = std::make_shared<ScriptedFocus>();
    InsertionFields fields(focus);
    const InsertionTarget target(ScriptedFocus::notes(), ScriptedFocus::field, TextRange{0, 0});
    focus->setText(QStringLiteral("0123456789"));
    EXPECT_EQ(fields.textNow(target, 4, 2, 1), QStringLiteral("3456"));

    focus->setText(QString(25000, u'a'));
    focus->rangeReadsFail = true;
    EXPECT_FALSE(fields.textNow(target, 1000, 10, 400));
    focus->setText(QString(15000, u'b'));
    EXPECT_EQ(fields.textNow(target, 1000, 10, 400), QString(15000, u'b'));
    focus->rangeReadsFail = false;

    // Shrunk by more than the slack before the span: no range lies around it, the whole value does.
    focus->setText(QStringLiteral("shorter now"));
    focus->ranges.clear();
    EXPECT_EQ(fields.textNow(target, 1000, 10, 400), QStringLiteral("shorter now"));
    EXPECT_TRUE(focus->ranges.empty());

    // A length that can't be read bounds nothing: the whole value, which the attribute bounds itself.
    focus->attributes.erase(QStringLiteral("AXNumberOfCharacters"));
    EXPECT_EQ(fields.textNow(target, 0, 10, 400), QStringLiteral("shorter now"));
    focus->attributes.erase(QStringLiteral("AXValue"));
    EXPECT_FALSE(fields.textNow(target, 0, 10, 400));
}

TEST(InsertionFields, SensitiveApplicationsAreNeverRead) {
    auto focus = std::make_shared<ScriptedFocus>();
    focus->setText(QStringLiteral("secret words"));
    InsertionFields fields(focus);
    const InsertionTarget target(AccessibilityApplication(9, std::nullopt, QStringLiteral("org.keepassxc.keepassxc")),
                                 ScriptedFocus::field, TextRange{3, 0});
    // A terminal the identity table doesn't know is known by its role.
    const InsertionTarget terminal(AccessibilityApplication(9, std::nullopt, QStringLiteral("org.example.Term")),
                                   ScriptedFocus::field, TextRange{3, 0}, PasteKeys::controlShiftV);
    for (const auto& t : {target, terminal}) {
        focus->reads.clear();
        EXPECT_EQ(fields.fittedNow(QStringLiteral("x"), t, LanguageRules(Language::english)), QStringLiteral("x"));
        EXPECT_FALSE(fields.anchorsNow(t));
        EXPECT_TRUE(focus->reads.empty());
        EXPECT_TRUE(focus->ranges.empty());
    }
}

TEST(InsertionTargetUnavailable, ShouldPrepareOnlyForTheCodesAPreparationCanHelp) {
    for (const AXError code : {-25212, -25204, -25202}) {
        EXPECT_TRUE(InsertionTarget::Unavailable(QStringLiteral("x"), std::nullopt, QStringLiteral("capture"), code)
                        .shouldPrepare());
    }
    for (const AXError code : {-25211, -25205, -25200}) {
        EXPECT_FALSE(InsertionTarget::Unavailable(QStringLiteral("x"), std::nullopt, QStringLiteral("capture"), code)
                         .shouldPrepare());
    }
    const InsertionTarget::Unavailable bare(QStringLiteral("Only a reason"));
    EXPECT_FALSE(bare.shouldPrepare());
    EXPECT_EQ(bare.operation, QStringLiteral("capture"));
    EXPECT_FALSE(bare.application);
    EXPECT_NE((FieldState{3, std::nullopt}), (FieldState{3, TextRange{0, 0}}));
}

}  // namespace
}  // namespace quillora
