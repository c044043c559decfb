/*
 * Checks the backend of the history pages by calling it directly, over a controller built on rows
 * written to a temporary folder. A test writes its rows, builds the controller and then makes one
 * page or two; pages of different kinds share the controller, but each reads its own kind's model
 * and path. Actions go in through the page, its model or the controller, and the checks read back
 * words, rows, filters and navigation. The search delay runs on a fake clock that the test moves
 * by hand.
 */
#include "app/pages/history/history_view_backend.h"
#include "foundation/uuid_text.h"
#include "history_pages_fixture.h"
#include "support/fake_clock.h"

#include <QJSEngine>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

namespace quillora {
namespace {

using test::berlin;

// The controllers and pages are locals of each test body, so they are gone before the fixture's
// folder is. Within a test the controller is declared before its pages and so outlives them, which
// matters because a page works on the controller's own models and navigation, not on copies.
class HistoryViewTest : public ::testing::Test {
protected:
    test::PagesLocale locale;
    test::TempFolder folder;

    // Dictations and recordings in every state the chips count, then the controller over them.
    std::unique_ptr<test::PagesController> controllerOver(const std::vector<test::Row>& rows) {
        // The rows go to disk before the controller is built, since the controller is told nothing
        // but the folder and has to find them there.
        test::writeStore(folder.path(), rows);
        return std::make_unique<test::PagesController>(folder.path());
    }
    // Five dictations and two recordings. Each special case sits on a dictation of its own: one
    // failed, one belongs to Atlas, one has words to search for. No row is both failed and in
    // Atlas, and the project counts rely on that. Of the recordings, the queued one counts as in
    // progress and the interrupted one as needing attention. The tests below depend on these exact
    // numbers, so an added row changes their expected counts.
    static std::vector<test::Row> mixed() {
        std::vector<test::Row> rows = test::dictations(5);
        rows[1].status = DictationStatus::failed;
        rows[2].project = QStringLiteral("Atlas");
        rows[3].transcript = QStringLiteral("Herr Müller called");
        rows.push_back(
            {.timestamp = berlin(2026, 5, 1, 9), .kind = HistoryKind::recording, .status = DictationStatus::queued});
        rows.push_back({.timestamp = berlin(2026, 5, 1, 8),
                        .kind = HistoryKind::recording,
                        .status = DictationStatus::interrupted});
        return rows;
    }
};

// Both pages run over one controller at the same time, so words or rows taken from anything but
// the page's kind would turn up on the wrong page.
TEST_F(HistoryViewTest, WordsFollowTheKind) {
    auto controller = controllerOver(mixed());
    test::ViewPage dictations(controller.get(), HistoryKind::dictation);
    test::ViewPage recordings(controller.get(), HistoryKind::recording);
    EXPECT_EQ(dictations.title(), QStringLiteral("Dictations"));
    EXPECT_EQ(recordings.title(), QStringLiteral("Recordings"));
    EXPECT_EQ(dictations.detailLabel(), QStringLiteral("Selected dictation"));
    EXPECT_EQ(recordings.detailLabel(), QStringLiteral("Selected recording"));
    EXPECT_EQ(dictations.deleteTitle(), QStringLiteral("Delete this dictation?"));
    EXPECT_EQ(recordings.deleteTitle(), QStringLiteral("Delete this recording?"));
    EXPECT_EQ(dictations.deleteMessage(), QStringLiteral("Its transcript and audio will be permanently deleted."));
    // Compares pointers: the page hands out the controller's model itself, so a search or filter
    // set through either one reaches the other.
    EXPECT_EQ(dictations.model(), controller->historyModel());
    EXPECT_EQ(recordings.model(), controller->recordings());
    EXPECT_EQ(dictations.list()->rowCount(), 5);
    EXPECT_EQ(recordings.list()->rowCount(), 2);
}

// An empty store gives both kinds their welcome page, and the project picker stays away because
// there is nothing to narrow.
TEST_F(HistoryViewTest, WelcomePagesShowWhileNothingOfTheKindIsStored) {
    auto controller = controllerOver({});
    test::ViewPage dictations(controller.get(), HistoryKind::dictation);
    test::ViewPage recordings(controller.get(), HistoryKind::recording);
    EXPECT_TRUE(dictations.showsWelcome());
    EXPECT_FALSE(dictations.showsProjectPicker());
    EXPECT_EQ(dictations.welcomeTitle(), QStringLiteral("No dictations yet"));
    EXPECT_EQ(
        dictations.welcomeDetail(),
        QStringLiteral("Hold Ctrl+Alt+Space to dictate. Your dictations will appear here, kept on this computer."));
    // The same page is asked again after the mode changes. "Hold" becomes "Press", so the sentence
    // has to follow the current trigger mode and cannot be fixed when the page is made.
    controller->shortcuts()->setMode(DictationTriggerMode::toggle);
    EXPECT_EQ(
        dictations.welcomeDetail(),
        QStringLiteral("Press Ctrl+Alt+Space to dictate. Your dictations will appear here, kept on this computer."));
    EXPECT_EQ(recordings.welcomeTitle(), QStringLiteral("No recordings yet"));
    EXPECT_EQ(
        recordings.welcomeDetail(),
        QStringLiteral(
            "Drop an audio or video file on this window, or open one. Quillora transcribes it on this computer."));
    // The page passes the request on to the controller, whose count goes from 0 to 1.
    recordings.chooseFiles();
    EXPECT_EQ(controller->importsChosen, 1);
}

// The rules in order: a search gives "Nothing matches", whatever chip is on; without a search the
// chip's own words apply; with neither, the kind's words do. The hints differ by kind too, as only
// dictations have a project to mention.
TEST_F(HistoryViewTest, EmptyListWordsFollowTheFirstRuleThatApplies) {
    // One stored entry of each kind makes the lists empty through filtering, not because nothing
    // is stored, which would be the welcome page's case.
    auto controller = controllerOver(
        {{.timestamp = berlin(2026, 6, 1, 9)},
         {.timestamp = berlin(2026, 6, 1, 8), .kind = HistoryKind::recording, .status = DictationStatus::transcribed}});
    test::ViewPage dictations(controller.get(), HistoryKind::dictation);
    test::ViewPage recordings(controller.get(), HistoryKind::recording);
    EXPECT_FALSE(dictations.filtered());
    EXPECT_TRUE(dictations.showsAll());

    struct Case {
        HistoryViewBackend* page;
        QString chip;
        QString search;
        QString title;
        QString detail;
    };
    // The fourth and fifth cases repeat the chips of the first and third with a search added,
    // which shows the search winning over the chip. The last has the "all" chip on, so the search
    // alone makes the page count as filtered.
    const std::vector<Case> cases{
        {&dictations, "attention", "", "Nothing needs attention",
         "Dictations that couldn’t be pasted, or failed, show up here."},
        {&recordings, "attention", "", "Nothing needs attention",
         "Recordings that failed, or were interrupted, show up here."},
        {&recordings, "inProgress", "", "Nothing in progress", "Recordings being transcribed show up here."},
        {&dictations, "attention", "word", "Nothing matches", "Try a different word, project, or filter."},
        {&recordings, "inProgress", "word", "Nothing matches", "Try a different word or filter."},
        {&dictations, "all", "zebra", "Nothing matches", "Try a different word, project, or filter."},
    };
    // The pages keep their state between cases, so each case sets both the chip and the search; an
    // empty search takes away the one left by an earlier case.
    for (const Case& c : cases) {
        c.page->chooseChip(c.chip);
        c.page->model()->searchFor(c.search);
        EXPECT_FALSE(c.page->hasEntries()) << c.title.toStdString();
        EXPECT_EQ(c.page->emptyTitle(), c.title);
        EXPECT_EQ(c.page->emptyDetail(), c.detail);
        EXPECT_TRUE(c.page->filtered());
    }
    // Nothing narrows the list, yet it is empty: the kind's own words.
    dictations.model()->searchFor(QString());
    dictations.chooseChip(QStringLiteral("all"));
    EXPECT_EQ(dictations.emptyTitle(), QStringLiteral("No dictations"));
    // This page was not reset. It still has the "inProgress" chip and the search "word" from the
    // fifth case, so the search rule answers.
    EXPECT_EQ(recordings.emptyTitle(), QStringLiteral("Nothing matches"));
}

// A filter has a status part, set by the chips, and a project part, set by the picker. Each must
// survive a change to the other, and the chip counts must not shrink with the project.
TEST_F(HistoryViewTest, ChipsCountAndChangeOnlyTheStatusPartOfTheFilter) {
    auto controller = controllerOver(mixed());
    controller->setContexts({test::context(Context::Group::project, QStringLiteral("Atlas")),
                             test::context(Context::Group::writing, QStringLiteral("Email")),
                             test::context(Context::Group::project, QStringLiteral("Borealis"))});
    test::ViewPage dictations(controller.get(), HistoryKind::dictation);
    test::ViewPage recordings(controller.get(), HistoryKind::recording);

    // Turns the chips into plain text with " [on]" after a chosen one, so that order, count and
    // choice are compared in one go.
    const auto titles = [](const HistoryViewBackend& page) {
        QStringList result;
        for (const QVariant& chip : page.chips())
            result << chip.toMap().value(QStringLiteral("title")).toString() +
                          (chip.toMap().value(QStringLiteral("on")).toBool() ? QStringLiteral(" [on]") : QString());
        return result;
    };
    // The failed dictation is the 1 here. For recordings, the queued one and the interrupted one
    // each give a 1. Dictations have no "In progress" chip.
    EXPECT_EQ(titles(dictations), (QStringList{"All [on]", "Needs attention · 1"}));
    EXPECT_EQ(titles(recordings), (QStringList{"All [on]", "In progress · 1", "Needs attention · 1"}));

    // The picker: fixed entries, a divider, then the project names in store order.
    QStringList items;
    for (const QVariant& item : dictations.projectItems())
        items << item.toMap().value(QStringLiteral("title")).toString();
    // The empty title is the divider, and it takes up an index: Atlas is entry 3, not 2. Email is
    // left out because its context belongs to the writing group.
    EXPECT_EQ(items, (QStringList{"All projects", "No project", "", "Atlas", "Borealis"}));
    EXPECT_TRUE(dictations.showsProjectPicker());
    EXPECT_FALSE(recordings.showsProjectPicker());
    dictations.chooseProject(3);
    // The index is turned into a project name at once. The filter holds the name, so it does not
    // depend on the entry's place in the picker.
    EXPECT_EQ(dictations.model()->filter().project, HistoryFilter::Project::named(QStringLiteral("Atlas")));
    EXPECT_EQ(dictations.projectIndex(), 3);
    EXPECT_EQ(dictations.projectTitle(), QStringLiteral("Atlas"));
    EXPECT_TRUE(dictations.filtered());
    // True together with `filtered()`: this one looks at the chips alone, while `filtered()`
    // counts the project as well.
    EXPECT_TRUE(dictations.showsAll());

    // Needs attention counts every project, so it can list fewer rows than it counts.
    dictations.chooseChip(QStringLiteral("attention"));
    EXPECT_EQ(titles(dictations), (QStringList{"All", "Needs attention · 1 [on]"}));
    // The failed dictation has no project and the Atlas one did not fail, so the two parts
    // together match no row although the chip still says 1.
    EXPECT_FALSE(dictations.hasEntries());
    EXPECT_EQ(dictations.model()->filter().project, HistoryFilter::Project::named(QStringLiteral("Atlas")));
    dictations.chooseChip(QStringLiteral("all"));
    EXPECT_EQ(dictations.list()->rowCount(), 1);
    dictations.chooseProject(1);
    EXPECT_EQ(dictations.model()->filter().project, HistoryFilter::Project::unassigned());
    // Five dictations less the one in Atlas.
    EXPECT_EQ(dictations.list()->rowCount(), 4);

    // Attention then in progress on the Recordings page leaves only in progress on.
    recordings.chooseChip(QStringLiteral("attention"));
    recordings.chooseChip(QStringLiteral("inProgress"));
    // The two chips write to different fields, a flag and a set of states. Choosing the second
    // must also clear the flag, or both conditions would narrow the list at once.
    EXPECT_FALSE(recordings.model()->filter().needsAttention);
    EXPECT_EQ(recordings.model()->filter().states, HistoryViewBackend::inProgress());
    EXPECT_EQ(titles(recordings), (QStringList{"All", "In progress · 1 [on]", "Needs attention · 1"}));

    // A project no context carries any more is not offered, and the picker names it still.
    controller->setContexts({});
    dictations.chooseProject(0);
    EXPECT_EQ(dictations.projectIndex(), 0);
}

// Each key starts the wait afresh, and the words reach the model only when it has run out. The
// page's `query()` is the text as typed; the model's `search()` is the same text without the
// spaces around it.
TEST_F(HistoryViewTest, TypingSearchesOnceTwoTenthsOfASecondAfterTheLastKey) {
    auto controller = controllerOver(mixed());
    test::FakeClock clock;
    test::ViewPage page(controller.get(), HistoryKind::dictation);
    // The wait has to run on the fake clock before the first key is typed, so that `advance()`
    // alone decides when it ends.
    page.setClock(clock.waitingClock());
    page.shown();
    QSignalSpy searches(page.model(), &HistoryModel::searchChanged);
    QSignalSpy refreshes(page.model(), &HistoryModel::entriesChanged);

    for (const char* typed : {"m", "mu", "mul"}) {
        page.setQuery(QString::fromLatin1(typed));
        clock.advance(0.1);
        // Lets the event loop run after each move of the clock, so that a search started too early
        // would be counted by the check below.
        QTest::qWait(5);
    }
    EXPECT_EQ(searches.count(), 0);
    // The last key came at 0.2 seconds and the clock stands at 0.3, half the wait. This step takes
    // it to 0.4, where the wait ends and "mul" is searched once, without "m" or "mu" before it.
    clock.advance(0.1);
    QTRY_COMPARE(searches.count(), 1);
    EXPECT_EQ(page.model()->search(), QStringLiteral("mul"));
    // "mul" finds "Müller": case and diacritics are ignored.
    ASSERT_EQ(page.list()->rowCount(), 1);
    EXPECT_EQ(page.list()->rows()[0]->transcript(), QStringLiteral("Herr Müller called"));

    // Spaces only: the model's search empties once, the field keeps the spaces and the clear button.
    page.setQuery(QStringLiteral("   "));
    clock.advance(0.2);
    QTRY_COMPARE(searches.count(), 2);
    EXPECT_EQ(page.model()->search(), QString());
    EXPECT_EQ(page.query(), QStringLiteral("   "));
    refreshes.clear();
    // Two spaces trim to the same empty search as three did. The wait still runs and ends, but the
    // model neither reports a new search nor reads its entries again.
    page.setQuery(QStringLiteral("  "));
    clock.advance(0.2);
    // Waits for the page's own flag, since no signal is expected here that could show the wait is
    // over.
    QTRY_VERIFY(!page.searchPending());
    EXPECT_EQ(refreshes.count(), 0);
    EXPECT_EQ(searches.count(), 2);

    // A search cleared elsewhere clears the field; spaces around the same words stay.
    page.setQuery(QStringLiteral(" atlas "));
    clock.advance(0.2);
    QTRY_COMPARE(page.model()->search(), QStringLiteral("atlas"));
    EXPECT_EQ(page.query(), QStringLiteral(" atlas "));
    // Selecting nothing also empties the model's search. The field follows because that change did
    // not come from its own typing.
    page.model()->select(std::nullopt);
    EXPECT_EQ(page.query(), QString());

    // Leaving the page ends a pending wait; coming back takes the model's search.
    page.setQuery(QStringLiteral("zzz"));
    page.hidden();
    // One second is five times the wait, so a search still pending would have run by now and left
    // "zzz" in the model.
    clock.advance(1);
    QTest::qWait(20);
    EXPECT_EQ(page.model()->search(), QString());
    page.model()->searchFor(QStringLiteral("called"));
    // A second page on the same model stands for coming back: its field starts from the search the
    // model already has.
    test::ViewPage again(controller.get(), HistoryKind::dictation);
    again.setClock(clock.waitingClock());
    again.shown();
    EXPECT_EQ(again.query(), QStringLiteral("called"));
}

// A wide page shows list and detail side by side, so opening only selects. A narrow one also puts
// the entry on the navigation path. The path belongs to the controller and has one list per kind.
TEST_F(HistoryViewTest, OpeningSelectsUnfocusesAndPushesOnlyWhenNarrow) {
    auto controller = controllerOver(mixed());
    test::ViewPage page(controller.get(), HistoryKind::dictation);
    const HistoryEntryPtr third = page.list()->rows()[2];
    const QString id = uuidText(third->id());

    // 760 is the smallest wide width; 759 below is the first narrow one.
    page.setWidth(760);
    EXPECT_TRUE(page.wide());
    page.setSearchFocused(true);
    page.open(id);
    EXPECT_EQ(page.selected(), third.get());
    EXPECT_FALSE(page.searchFocused());
    EXPECT_TRUE(controller->navigation()->dictationPath().isEmpty());

    page.setWidth(759);
    EXPECT_FALSE(page.wide());
    page.open(uuidText(page.list()->rows()[0]->id()));
    EXPECT_EQ(controller->navigation()->dictationPath(), QList<QUuid>{page.list()->rows()[0]->id()});
    EXPECT_TRUE(page.pushed());
    // Opening another entry while one is pushed replaces it: the path holds the third entry alone,
    // not both, so a single `back()` returns to the list.
    page.open(id);
    EXPECT_EQ(controller->navigation()->dictationPath(), QList<QUuid>{third->id()});
    page.back();
    EXPECT_FALSE(page.pushed());
    EXPECT_EQ(page.selected(), third.get());

    // The arrows move through the list and stop at its ends.
    page.moveSelection(1);
    // The selection stood on row 2, as `back()` leaves it alone. One down gives 3; ten up from
    // there would be -7 and stops at 0.
    EXPECT_EQ(page.selectedRow(), 3);
    page.moveSelection(-10);
    EXPECT_EQ(page.selectedRow(), 0);

    test::ViewPage recordings(controller.get(), HistoryKind::recording);
    recordings.setWidth(500);
    recordings.open(uuidText(recordings.list()->rows()[1]->id()));
    // The recording goes on its own path, and the dictation path stays as empty as `back()` left
    // it.
    EXPECT_EQ(controller->navigation()->recordingPath().size(), 1);
    EXPECT_TRUE(controller->navigation()->dictationPath().isEmpty());
}

// 250 rows start with 100 shown, then 200, and the last step adds only the 50 that are left. The
// loop ends by `hasMore()` alone, so that must turn false once the last row is in.
TEST_F(HistoryViewTest, LoadMoreAddsAHundredRowsUntilNoneRemain) {
    auto controller = controllerOver(test::dictations(250));
    test::ViewPage page(controller.get(), HistoryKind::dictation);
    std::vector<int> counts{page.list()->rowCount()};
    while (page.hasMore()) {
        page.loadMore();
        counts.push_back(page.list()->rowCount());
    }
    EXPECT_EQ(counts, (std::vector<int>{100, 200, 250}));
}

// Each menu entry has its own condition: copying needs a transcript, showing needs an audio file,
// and deleting needs the controller not to be busy. The first two rows are set up to differ in the
// first two.
TEST_F(HistoryViewTest, TheContextMenuEnablesWhatCanRunNow) {
    std::vector<test::Row> rows = mixed();
    rows[0].transcript = QString();
    auto controller = controllerOver(rows);
    test::ViewPage page(controller.get(), HistoryKind::dictation);
    HistoryStore& store = *controller->historyModel()->store();
    const HistoryEntryPtr empty = page.list()->rows()[0];
    const HistoryEntryPtr withAudio = page.list()->rows()[1];
    // The file is written to the path the store gives for this id. The other row gets none, and
    // that is what keeps its "show" off.
    ASSERT_TRUE(test::writeSpokenRecording(store.audioURL(withAudio->id()), QStringLiteral("Hello there")));

    const auto items = [&](const HistoryEntryPtr& entry) { return page.menuItems(uuidText(entry->id())); };
    EXPECT_FALSE(page.menuItems(QString()).value(QStringLiteral("valid")).toBool());
    // A well-formed id that no entry has is answered like an empty one, with a menu marked not
    // valid.
    EXPECT_FALSE(page.menuItems(uuidText(QUuid::createUuid())).value(QStringLiteral("valid")).toBool());
    EXPECT_FALSE(items(empty).value(QStringLiteral("copy")).toBool());
    EXPECT_TRUE(items(withAudio).value(QStringLiteral("copy")).toBool());
    EXPECT_FALSE(items(empty).value(QStringLiteral("show")).toBool());
    EXPECT_TRUE(items(withAudio).value(QStringLiteral("show")).toBool());
    EXPECT_TRUE(items(empty).value(QStringLiteral("delete")).toBool());
    // The menu is asked for again after each change, so busy is read at the time of the call.
    controller->setBusy(true);
    EXPECT_FALSE(items(empty).value(QStringLiteral("delete")).toBool());
    controller->setBusy(false);

    page.showRecording(uuidText(withAudio->id()));
    EXPECT_EQ(controller->shown, std::vector<QUuid>{withAudio->id()});
}

// The menu's views take their entry from a script call: the entry stays its list's, and the
// engine's collection of that call's value deletes nothing.
TEST_F(HistoryViewTest, AnEntryHandedToAScriptOutlivesTheScriptsValue) {
    auto controller = controllerOver(test::dictations(2));
    test::ViewPage page(controller.get(), HistoryKind::dictation);
    const HistoryEntryPtr entry = page.list()->rows()[0];
    const QPointer<HistoryEntry> watched(entry.get());
    QJSEngine engine;
    // The page is a local variable here. Without C++ ownership the engine could take the
    // parentless object for its own and delete it when collecting.
    QJSEngine::setObjectOwnership(&page, QJSEngine::CppOwnership);
    engine.globalObject().setProperty(QStringLiteral("page"), engine.newQObject(&page));
    // Reading a property makes the script really use the returned entry, which gives the engine a
    // wrapper for it to collect later.
    const QJSValue found =
        engine.evaluate(QStringLiteral("page.entryPointer('%1').objectName === ''").arg(uuidText(entry->id())));
    EXPECT_TRUE(found.toBool()) << found.toString().toStdString();
    engine.collectGarbage();
    // The engine deletes objects it owns through a deferred delete, which runs only when such
    // events are delivered. Sending them now makes a wrong deletion happen before the pointer is
    // checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(watched);
    EXPECT_EQ(QJSEngine::objectOwnership(entry.get()), QJSEngine::CppOwnership);
}

// Deleting takes two steps: a request remembers the entry in `deleting()`, then either cancel or
// confirm ends it. Only a confirm that is allowed to run touches the list, the file and the
// selection.
TEST_F(HistoryViewTest, DeletingAsksFirstAndIsDisabledWhileBusy) {
    auto controller = controllerOver(mixed());
    test::ViewPage page(controller.get(), HistoryKind::dictation);
    HistoryStore& store = *controller->historyModel()->store();
    const HistoryEntryPtr second = page.list()->rows()[1];
    const QString file = store.audioURL(second->id());
    ASSERT_TRUE(test::writeSpokenRecording(file, QStringLiteral("Hello there")));
    // Narrow, so that opening the entry also puts it on the path and the cancel below has a path
    // to leave alone.
    page.setWidth(500);
    page.open(uuidText(second->id()));
    const QList<QUuid> path = controller->navigation()->dictationPath();

    // Cancel keeps the entry, the selection and the path.
    page.requestDelete(uuidText(second->id()));
    EXPECT_EQ(page.deleting(), second.get());
    page.cancelDelete();
    EXPECT_EQ(page.deleting(), nullptr);
    EXPECT_EQ(page.list()->rowCount(), 5);
    EXPECT_EQ(page.selected(), second.get());
    EXPECT_EQ(controller->navigation()->dictationPath(), path);

    // Confirmed while busy: the alert's Delete is disabled and nothing goes.
    page.requestDeleteEntry(second.get());
    // Busy begins after the question was asked, so it has to be checked again on confirming, not
    // only when the menu opens.
    controller->setBusy(true);
    EXPECT_FALSE(page.deleteEnabled());
    page.confirmDelete();
    EXPECT_EQ(page.deleting(), second.get());
    EXPECT_EQ(page.list()->rowCount(), 5);
    controller->setBusy(false);

    // No new request is needed: the refused confirm kept the entry in `deleting()`, and this one
    // carries it out. The row goes from the list and its audio file from the disk.
    page.confirmDelete();
    EXPECT_EQ(page.deleting(), nullptr);
    EXPECT_EQ(page.list()->rowCount(), 4);
    EXPECT_EQ(page.list()->rowOf(second->id()), -1);
    EXPECT_FALSE(QFile::exists(file));
    // The model chose the row now at that place; the narrow detail shows it.
    EXPECT_EQ(page.selectedRow(), 1);
}

// The page has two signals, one for its path and one for the rest, so that navigating does not
// redraw the list. Every input is tested three ways: while connected, for the other kind where
// there is one, and after it was taken away.
TEST_F(HistoryViewTest, EachInputRedrawsOnlyWhatItFeeds) {
    auto controller = controllerOver(mixed());
    test::ViewPage page(controller.get(), HistoryKind::dictation);
    MainNavigation& navigation = *controller->navigation();
    const QList<QUuid> one{QUuid::createUuid()};
    QSignalSpy changed(&page, &HistoryViewBackend::changed);
    QSignalSpy path(&page, &HistoryViewBackend::pathChanged);
    struct Step {
        const char* what;
        std::function<void()> run;
        int changed;
        int path;
    };
    // The steps build on each other and must stay in this order. Each "had" step sets a value
    // different from the one before, such as hold after toggle or one language after two, so the
    // input does change and a count of 0 means the page stopped listening. Taking away three
    // inputs counts 3, one signal for each setter.
    const std::vector<Step> steps{
        {"its path", [&] { navigation.setDictationPath(one); }, 0, 1},
        {"the other kind's path", [&] { navigation.setRecordingPath(one); }, 0, 0},
        {"its model", [&] { controller->historyModel()->setError(QStringLiteral("Full")); }, 1, 0},
        {"the other model", [&] { controller->recordings()->setError(QStringLiteral("Full")); }, 0, 0},
        {"no model", [&] { page.setModel(nullptr); }, 1, 0},
        {"the model it had", [&] { controller->historyModel()->setError(QString()); }, 0, 0},
        {"its languages",
         [&] {
             controller->languages()->setLanguages({Language::english, Language::german});
         },
         1, 0},
        {"its shortcut", [&] { controller->shortcuts()->setMode(DictationTriggerMode::toggle); }, 1, 0},
        {"its contexts", [&] { controller->setContexts({test::context(Context::Group::project, "Atlas")}); }, 1, 0},
        {"no languages, shortcut or contexts",
         [&] {
             page.setLanguages(nullptr);
             page.setShortcuts(nullptr);
             page.setContexts(nullptr);
         },
         3, 0},
        {"the ones it had",
         [&] {
             controller->languages()->setLanguages({Language::english});
             controller->shortcuts()->setMode(DictationTriggerMode::hold);
             controller->setContexts({});
         },
         0, 0},
        {"no navigation", [&] { page.setNavigation(nullptr); }, 0, 1},
        {"the navigation it had", [&] { navigation.setDictationPath({}); }, 0, 0},
    };
    for (const Step& step : steps) {
        // Clears both counts, so that each step is measured by itself while the state it left
        // behind stays.
        changed.clear();
        path.clear();
        step.run();
        EXPECT_EQ(changed.count(), step.changed) << step.what;
        EXPECT_EQ(path.count(), step.path) << step.what;
    }
    // Unwired, the page reads as empty.
    EXPECT_TRUE(page.showsWelcome());
    // The list is still there without a model and simply has no rows, so callers need no null
    // check.
    EXPECT_EQ(page.list()->rowCount(), 0);
    EXPECT_EQ(page.errorText(), QString());
    EXPECT_FALSE(page.pushed());
}

// Errors of the store belong to one kind's model, whereas imports belong to the controller and
// show on the Recordings page alone.
TEST_F(HistoryViewTest, ErrorsAndImportsReachOnlyTheirPage) {
    auto controller = controllerOver(mixed());
    test::ViewPage dictations(controller.get(), HistoryKind::dictation);
    test::ViewPage recordings(controller.get(), HistoryKind::recording);
    controller->setImporting(3);
    EXPECT_EQ(recordings.importText(), QStringLiteral("Importing 3 files…"));
    EXPECT_EQ(dictations.importText(), QString());
    controller->setImportError(QStringLiteral("Couldn’t import talk.ogg: The file is damaged."));
    EXPECT_EQ(dictations.importErrorText(), QString());
    EXPECT_EQ(recordings.importErrorText(), QStringLiteral("Couldn’t import talk.ogg: The file is damaged."));
    // Clearing goes through to the controller, where the error is kept, so it is gone there as
    // well and not just hidden on the page.
    recordings.clearImportError();
    EXPECT_EQ(controller->importError(), std::nullopt);

    controller->historyModel()->setError(QStringLiteral("Deletion failed: disk full"));
    EXPECT_EQ(dictations.errorText(), QStringLiteral("Deletion failed: disk full"));
    EXPECT_EQ(recordings.errorText(), QString());
    dictations.clearError();
    EXPECT_TRUE(controller->historyModel()->error().isNull());

    EXPECT_FALSE(dictations.showsLanguage());
    // With two languages there is something to tell apart, so the page begins to show the
    // language, without being made anew.
    controller->languages()->setLanguages({Language::english, Language::german});
    EXPECT_TRUE(dictations.showsLanguage());
}

}  // namespace
}  // namespace quillora
