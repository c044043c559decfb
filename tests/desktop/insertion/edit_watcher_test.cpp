#include "desktop/insertion/edit_watcher.h"

#include "desktop/insertion/paste_confirmation.h"
#include "desktop/x11/workspace_events.h"
#include "foundation/diagnostics.h"
#include "scripted_fields.h"
#include "support/async_test.h"
#include "support/fake_clock.h"
#include "support/log_capture.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <gtest/gtest.h>

namespace quillora {
namespace {

using test::ScriptedFields;

// Lets the scripted reads, which answer on a later turn, come back.
void turn() {
    const QDeadlineTimer deadline(40);
    while (!deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

struct Watch {
    std::shared_ptr<ScriptedFields> fields = std::make_shared<ScriptedFields>();
    WorkspaceEvents workspace;
    std::vector<std::optional<QString>> results;
    std::shared_ptr<EditWatcher> watcher;

    void start(double seconds = EditWatcher::duration) {
        const PastedSpan span(QStringLiteral("Hello team, "), QStringLiteral("thanks for the report"),
                              QStringLiteral(" Best"));
        watcher = EditWatcher::make(
            ScriptedFields::target(), span, 12, fields,
            [this](std::optional<QString> r) { results.push_back(std::move(r)); }, &workspace, nullptr, seconds);
        turn();
    }
};

TEST(EditWatcher, ThreeQuickChangesCauseOneMoreRead) {
    Watch w;
    w.fields->texts = {QStringLiteral("Hello team, thanks a lot for the report Best"),
                       QStringLiteral("Hello team, thanks so much for the report Best")};
    w.start();
    ASSERT_TRUE(w.watcher && w.watcher->isRunning());
    // Reads answer only when the loop turns, so the three changes arrive during the first.
    w.watcher->changed(QStringLiteral("AXValueChanged"));
    w.watcher->changed(QStringLiteral("AXValueChanged"));
    w.watcher->changed(QStringLiteral("AXValueChanged"));
    turn();
    EXPECT_EQ(w.watcher->changes(), 3);
    EXPECT_LE(w.fields->textReads, 2);
    EXPECT_EQ(w.watcher->latest(), QStringLiteral("thanks so much for the report"));
    test::LogCapture log(Diagnostics::accessibility().categoryName());
    w.watcher->stop();
    w.watcher->stop();
    ASSERT_EQ(w.results.size(), 1u);
    EXPECT_EQ(w.results[0], QStringLiteral("thanks so much for the report"));
    int lines = 0;
    for (const auto& m : log.messages())
        lines += m.text == QStringLiteral("edit watch: stopped after 3 changes, edited 1");
    EXPECT_EQ(lines, 1);
}

TEST(EditWatcher, AReadThatLosesTheSpanDeliversThePreviousWording) {
    Watch w;
    w.fields->texts = {QStringLiteral("Hello team, thanks for the fine report Best"), QStringLiteral("gone")};
    w.start();
    w.watcher->changed(QStringLiteral("AXValueChanged"));
    turn();
    w.watcher->changed(QStringLiteral("AXValueChanged"));
    turn();
    ASSERT_EQ(w.results.size(), 1u);
    EXPECT_EQ(w.results[0], QStringLiteral("thanks for the fine report"));
}

TEST(EditWatcher, FocusElsewhereDestructionAndUnobservableFieldsStopTheWatch) {
    {
        Watch w;
        w.start();
        w.watcher->changed(QStringLiteral("AXFocusedUIElementChanged"));
        turn();
        EXPECT_TRUE(w.results.empty());  // still the same field
        w.fields->focused = false;
        w.watcher->changed(QStringLiteral("AXFocusedUIElementChanged"));
        turn();
        EXPECT_EQ(w.results, (std::vector<std::optional<QString>>{QStringLiteral("thanks for the report")}));
    }
    {
        Watch w;
        w.start();
        w.watcher->changed(QStringLiteral("AXUIElementDestroyed"));
        EXPECT_EQ(w.results.size(), 1u);
        w.watcher->changed(QStringLiteral("AXValueChanged"));
        EXPECT_EQ(w.watcher->changes(), 0);
    }
    {
        Watch w;
        w.fields->observed = false;
        w.start();
        EXPECT_EQ(w.results.size(), 1u);
    }
}

TEST(EditWatcher, ASilentWatchEndsWithThePastedText) {
    Watch w;
    w.start(0.05);
    ASSERT_TRUE(w.watcher);
    const auto deadline = QDeadlineTimer(2000);
    while (w.results.empty() && !deadline.hasExpired()) turn();
    EXPECT_EQ(w.results, (std::vector<std::optional<QString>>{QStringLiteral("thanks for the report")}));
}

TEST(EditWatcher, NoWatchForASensitiveApplication) {
    auto fields = std::make_shared<ScriptedFields>();
    WorkspaceEvents workspace;
    const InsertionTarget target(AccessibilityApplication(3, std::nullopt, QStringLiteral("com.apple.Terminal")),
                                 test::ScriptedFocus::field, TextRange{0, 0});
    EXPECT_FALSE(EditWatcher::make(
        target, PastedSpan({}, QStringLiteral("ls"), {}), 0, fields, [](std::optional<QString>) { FAIL(); },
        &workspace));
    const InsertionTarget terminal(AccessibilityApplication(3, std::nullopt, QStringLiteral("org.example.Term")),
                                   test::ScriptedFocus::field, TextRange{0, 0}, PasteKeys::controlShiftV);
    EXPECT_FALSE(EditWatcher::make(
        terminal, PastedSpan({}, QStringLiteral("ls"), {}), 0, fields, [](std::optional<QString>) { FAIL(); },
        &workspace));
}

struct ConfirmationCase {
    const char* name;
    FieldState before;
    std::vector<std::optional<FieldState>> after;
    bool seen;
    QString placed = QStringLiteral("abcd");
};

class PasteConfirmationWait : public ::testing::TestWithParam<ConfirmationCase> {};

TEST_P(PasteConfirmationWait, SeesThePasteByLengthOrCaret) {
    const auto& c = GetParam();
    auto fields = std::make_shared<ScriptedFields>();
    for (const auto& s : c.after) fields->states.push_back(s);
    test::FakeClock clock;
    clock.setAdvancesOnSleep(true);
    PasteConfirmation confirmation{
        ScriptedFields::target(), c.before, std::int64_t(c.placed.size()), {}, fields, clock.clock(), std::nullopt};
    confirmation.measureUnified(c.placed);
    std::optional<bool> seen;
    test::runTask(confirmation.wait(), seen);
    EXPECT_EQ(seen, c.seen);
    if (!c.before.length && !c.before.selection) {
        EXPECT_EQ(fields->stateReads, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Edges, PasteConfirmationWait,
    ::testing::Values(
        ConfirmationCase{"Unobservable", {}, {}, false},
        ConfirmationCase{"CaretByLength",
                         {10, TextRange{3, 0}},
                         {FieldState{10, TextRange{3, 0}}, FieldState{14, TextRange{3, 0}}},
                         true},
        ConfirmationCase{"CaretByCaret", {10, TextRange{3, 0}}, {FieldState{std::nullopt, TextRange{7, 0}}}, true},
        ConfirmationCase{"ReplacedSelection", {10, TextRange{3, 2}}, {FieldState{12, TextRange{3, 2}}}, true},
        ConfirmationCase{"SameLengthSeenByCaretOnly", {10, TextRange{3, 4}}, {FieldState{10, TextRange{7, 0}}}, true},
        ConfirmationCase{
            "SameLengthWithoutCaretNeverSeen", {10, TextRange{3, 4}}, {FieldState{10, std::nullopt}}, false},
        ConfirmationCase{"OnlyLength", {10, std::nullopt}, {FieldState{14, std::nullopt}}, true},
        ConfirmationCase{"ReadsFailUntilTheBound", {10, TextRange{3, 0}}, {std::nullopt}, false},
        // "one\r\ntwo" is 8 units, 7 once the field stores its line break as "\n".
        ConfirmationCase{"CrLfStoredAsLfByLength",
                         {10, TextRange{3, 0}},
                         {FieldState{17, std::nullopt}},
                         true,
                         QStringLiteral("one\r\ntwo")},
        ConfirmationCase{"CrLfStoredAsLfByCaret",
                         {10, TextRange{3, 0}},
                         {FieldState{std::nullopt, TextRange{10, 0}}},
                         true,
                         QStringLiteral("one\r\ntwo")},
        ConfirmationCase{
            "CrLfKept", {10, TextRange{3, 0}}, {FieldState{18, TextRange{11, 0}}}, true, QStringLiteral("one\r\ntwo")},
        ConfirmationCase{"CrLfNeitherForm",
                         {10, TextRange{3, 0}},
                         {FieldState{16, TextRange{9, 0}}},
                         false,
                         QStringLiteral("one\r\ntwo")}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quillora
