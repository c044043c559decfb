#include "app/models/work_state.h"

#include "app/pages/history/history_controller.h"
#include "app/pages/page_controller.h"
#include "controller_fixture.h"
#include "intents_fixture.h"
#include "support/pulse_suite.h"

#include <QSignalSpy>

namespace quillora {
namespace {

// The work state of a ready controller, and everyone who reads it: the pages, the history pages
// and the intents.
class WorkStateWired : public test::WithSuitePulse<test::IntentsFixture> {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(WithSuitePulse::SetUp());
        speech.install(AppPaths::support());
        desktop.accessibility = true;
    }
};

// One source and what its change does to the states. `arrange` sets the other inputs first.
struct SourceCase {
    const char* name;
    std::function<void(AppController&)> arrange;
    std::function<void(AppController&)> change;
    bool otherWork = false;
    bool setupShown = false;
    bool setupInFront = false;
    bool canChangeShortcut = true;
};

void PrintTo(const SourceCase& c, std::ostream* out) { *out << c.name; }

const ShortcutBinding ctrlK(std::uint16_t(40), ShortcutModifiers::control());

const SourceCase sourceCases[] = {
    {"a shortcut capture", nullptr, [](AppController& app) { app.shortcuts().beginCapture(); }, true, false, false,
     true},
    {"a shortcut proposal", nullptr, [](AppController& app) { app.shortcuts().propose(ctrlK, QUuid::createUuid()); },
     true, false, false, false},
    {"the window opening on Setup", [](AppController& app) { app.navigation().setSection(MainSection::setup); },
     [](AppController& app) { app.navigation().setWindowOpen(true); }, false, true, false, true},
    {"the open window turning to Setup", [](AppController& app) { app.navigation().setWindowOpen(true); },
     [](AppController& app) { app.navigation().setSection(MainSection::setup); }, false, true, false, true},
    {"the application becoming active on Setup",
     [](AppController& app) {
         app.navigation().setSection(MainSection::setup);
         app.navigation().setWindowOpen(true);
     },
     [](AppController& app) { app.setActive(true); }, false, true, true, true},
};

class WorkStateSources : public WorkStateWired, public ::testing::WithParamInterface<SourceCase> {};

TEST_P(WorkStateSources, EachSourceChangesTheStateOnceAndEveryReaderSeesIt) {
    const SourceCase& c = GetParam();
    AppController& app = readyWith(parts(), Opens::nowhere);
    WorkState& work = app.workState();
    if (c.arrange) c.arrange(app);
    const WorkState::Values before = work.values();
    ASSERT_FALSE(work.busy());
    ASSERT_EQ(work.retryAllowed(), !before.setupShown);

    HistoryController& history = *app.historyController();
    AppState& pages = *app.pageController()->appState();
    QSignalSpy changed(&work, &WorkState::changed);
    QSignalSpy busy(&work, &WorkState::busyChanged);
    QSignalSpy retry(&work, &WorkState::retryAllowedChanged);
    QSignalSpy shortcut(&work, &WorkState::canChangeShortcutChanged);
    QSignalSpy front(&work, &WorkState::setupInFrontChanged);
    QSignalSpy historyBusy(&history, &HistoryController::busyChanged);
    QSignalSpy historyRetry(&history, &HistoryController::retryAllowedChanged);
    QSignalSpy pagesChanged(&pages, &AppState::changed);
    c.change(app);

    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(work.otherWork(), c.otherWork);
    EXPECT_EQ(work.busy(), c.otherWork);
    EXPECT_EQ(busy.count(), c.otherWork ? 1 : 0);
    EXPECT_EQ(work.setupShown(), c.setupShown);
    EXPECT_EQ(work.retryAllowed(), !c.setupShown);
    EXPECT_EQ(retry.count(), c.setupShown != before.setupShown ? 1 : 0);
    EXPECT_EQ(work.setupInFront(), c.setupInFront);
    EXPECT_EQ(front.count(), c.setupInFront ? 1 : 0);
    EXPECT_EQ(work.canChangeShortcut(), c.canChangeShortcut);
    EXPECT_EQ(shortcut.count(), c.canChangeShortcut ? 0 : 1);

    EXPECT_EQ(history.busy(), work.busy());
    EXPECT_EQ(historyBusy.count(), busy.count());
    EXPECT_EQ(history.retryAllowed(), work.retryAllowed());
    EXPECT_EQ(historyRetry.count(), retry.count());
    EXPECT_EQ(pages.otherWork(), work.otherWork());
    EXPECT_EQ(pages.setupInFront(), work.setupInFront());
    EXPECT_EQ(pages.canChangeShortcut(), work.canChangeShortcut());
    EXPECT_EQ(pagesChanged.count(), 1);
    // Not started when busy: the intent answers busy before it presses.
    if (work.busy()) {
        EXPECT_EQ(app.intents().startDictation(std::nullopt, std::nullopt), std::unexpected(IntentFailure::busy()));
    }
}

INSTANTIATE_TEST_SUITE_P(Sources, WorkStateSources, ::testing::ValuesIn(sourceCases), [](const auto& info) {
    std::string name;
    for (const char* p = info.param.name; *p; ++p)
        if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
    return name;
});

TEST_F(WorkStateWired, TornDownTheControllerIsBusyAndAllowsNoRetry) {
    AppController& app = readyWith(parts(), Opens::nowhere);
    WorkState& work = app.workState();
    ASSERT_TRUE(work.retryAllowed());
    QSignalSpy changed(&work, &WorkState::changed);
    work.retire();
    EXPECT_TRUE(work.busy());
    EXPECT_FALSE(work.retryAllowed());
    EXPECT_TRUE(app.historyController()->busy());
    app.shortcuts().beginCapture();
    EXPECT_EQ(changed.count(), 0) << "nothing followed once torn down";
}

}  // namespace
}  // namespace quillora
