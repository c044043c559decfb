/*
 * Checks what the history detail page shows and allows for one dictation or recording. The fixture
 * opens a controller on a store in a temporary folder; a test adds an entry, hands it to a page
 * and reads the texts and enabled states back. Entry setters are often called after the page has
 * the entry, so the getters have to work from its current state. What the page asks for, such as a
 * retry, is read from the entry, the store or the lists the test controller keeps.
 */
#include "app/pages/history/history_detail_backend.h"
#include "app/pages/history/history_feedback_backend.h"
#include "foundation/uuid_text.h"
#include "history_pages_fixture.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <functional>

namespace quillora {
namespace {

using test::berlin;

class HistoryDetailTest : public ::testing::Test {
protected:
    // Members are destroyed in reverse order, so the controller goes before the folder that holds
    // its store, and the locale outlives both.
    test::PagesLocale locale;
    test::TempFolder folder;
    std::unique_ptr<test::PagesController> controller;

    void SetUp() override {
        // The store has to be in the folder before the controller is built on that path.
        test::writeStore(folder.path(), {});
        controller = std::make_unique<test::PagesController>(folder.path());
    }
    HistoryStore& store() { return *controller->historyModel()->store(); }
    // Saves the entry and then refreshes both models, so the caller need not care which of them
    // lists the kind. The length is 75 seconds, which the tests meet again as 1:15. Changes a test
    // makes to the returned entry afterwards are not saved here.
    HistoryEntryPtr add(HistoryKind kind, DictationStatus status, const QString& transcript = QStringLiteral("Words")) {
        auto entry = test::addEntry(store(), kind, status, berlin(2026, 6, 1, 15, 7), transcript);
        entry->setDuration(75);
        EXPECT_TRUE(store().save().has_value());
        controller->historyModel()->refresh();
        controller->recordings()->refresh();
        return entry;
    }
    // A dictation cleaned by the local model from "um hello world" to "Hello world.".
    HistoryEntryPtr cleaned() {
        auto entry = add(HistoryKind::dictation, DictationStatus::pasteSent);
        // The first text is the original and the second the cleaned one; having both is what gives
        // the page versions to choose from.
        entry->setTranscript(QStringLiteral("um hello world"), QStringLiteral("Hello world."),
                             {CleanupStep::localModel}, std::nullopt);
        EXPECT_TRUE(store().save().has_value());
        return entry;
    }
};

TEST_F(HistoryDetailTest, NothingSelectedNamesTheKind) {
    test::DetailPage dictation(controller.get(), HistoryKind::dictation);
    test::DetailPage recording(controller.get(), HistoryKind::recording);
    // Neither page is given an entry, so the texts can depend on the kind alone.
    EXPECT_FALSE(dictation.hasEntry());
    EXPECT_EQ(dictation.emptyTitle(), QStringLiteral("Select a dictation"));
    EXPECT_EQ(recording.emptyTitle(), QStringLiteral("Select a recording"));
    EXPECT_EQ(dictation.emptyDetail(), QStringLiteral("Read, copy, or listen to your words."));
    EXPECT_EQ(dictation.backLabel(), QStringLiteral("Back to Dictations"));
    EXPECT_EQ(recording.backLabel(), QStringLiteral("Back to Recordings"));
}

TEST_F(HistoryDetailTest, HeaderFactsOfADictationAndARecording) {
    auto dictation = add(HistoryKind::dictation, DictationStatus::pasteSent);
    dictation->setApp(QStringLiteral("Mail"));
    dictation->setProject(QStringLiteral("Atlas"));
    dictation->setLanguage(QStringLiteral("de"));
    test::DetailPage detail(controller.get(), HistoryKind::dictation);
    detail.setEntry(dictation.get());
    // The space before PM is a narrow no-break one, written as an escape because it looks like a
    // plain space in the source.
    EXPECT_EQ(detail.timeText(), QStringLiteral("June 1 at 3:07\u202FPM"));
    EXPECT_EQ(detail.durationText(), QStringLiteral("1:15"));
    EXPECT_EQ(detail.status(), QStringLiteral("pasteSent"));
    EXPECT_EQ(detail.badgeText(), QStringLiteral("Pasted into Mail"));
    EXPECT_EQ(detail.project(), QStringLiteral("Atlas"));
    // The entry already has a language, yet the page names none until the offered languages are
    // set to English and German below.
    EXPECT_EQ(detail.languageText(), QString());
    QSignalSpy changed(&detail, &HistoryDetailBackend::changed);
    controller->languages()->setLanguages({Language::english, Language::german});
    // At least one signal is required, not exactly one; exact counts are checked in the test about
    // redrawing.
    EXPECT_GE(changed.count(), 1);
    EXPECT_EQ(detail.languageText(), QStringLiteral("German"));
    EXPECT_EQ(detail.languageNames(), (QStringList{"English", "German"}));
    EXPECT_EQ(detail.retryCaption(), QStringLiteral("Uses default settings"));
    // Set on the entry after the page has it: the caption is worked out when asked for, so no new
    // setEntry is needed.
    dictation->setContextIDs(std::vector<QUuid>{QUuid::createUuid()});
    EXPECT_EQ(detail.retryCaption(), QStringLiteral("Uses this dictation’s contexts"));

    // A recording's title and the file line, only when the title differs from the file name.
    auto recording = add(HistoryKind::recording, DictationStatus::transcribed);
    test::DetailPage recordings(controller.get(), HistoryKind::recording);
    recordings.setEntry(recording.get());
    EXPECT_EQ(recordings.name(), QStringLiteral("Recording"));
    EXPECT_EQ(recordings.fileLine(), QString());
    recording->setImportedName(QStringLiteral("talk.m4a"));
    recording->setTitle(QStringLiteral("talk"));
    EXPECT_EQ(recordings.name(), QStringLiteral("talk"));
    EXPECT_EQ(recordings.fileLine(), QStringLiteral("talk.m4a"));
    // Now the imported name equals the title, so a file line would only repeat it and is left
    // empty.
    recording->setImportedName(QStringLiteral("talk"));
    EXPECT_EQ(recordings.fileLine(), QString());
    EXPECT_FALSE(recordings.showsVersions());
    EXPECT_EQ(recordings.contextSummary(), QString());
}

TEST_F(HistoryDetailTest, VersionsCaptionAndBodyFollowTheEntryAndTheStoredSetting) {
    auto plain = add(HistoryKind::dictation, DictationStatus::pasteSent);
    auto entry = cleaned();
    test::DetailPage detail(controller.get(), HistoryKind::dictation);
    detail.setEntry(plain.get());
    // This entry was never cleaned, so there is a single text and no choice to offer.
    EXPECT_FALSE(detail.showsVersions());
    detail.setEntry(entry.get());
    ASSERT_TRUE(detail.showsVersions());

    // One choice and what must follow from it: the version shown, the stored changes setting, the
    // kind of body and the caption.
    struct Step {
        QString choose;
        QString version;
        bool stored;
        QString body;
        QString caption;
    };
    // The steps run on one page and build on each other. Choosing the original after the changes
    // leaves the stored setting true, while choosing the cleaned version turns it off, so the
    // original has to be reached from the changes view to show the difference.
    const std::vector<Step> steps{
        {"cleaned", "cleaned", false, "text", "Cleaned up (Local model). Copy copies this version."},
        {"changes", "changes", true, "changes",
         "Changes made during cleanup (Local model). Copy copies the cleaned version."},
        {"original", "original", true, "text", "As recognized. Copy copies this version."},
        {"changes", "changes", true, "changes",
         "Changes made during cleanup (Local model). Copy copies the cleaned version."},
        {"cleaned", "cleaned", false, "text", "Cleaned up (Local model). Copy copies this version."},
    };
    for (const Step& step : steps) {
        detail.chooseVersion(step.choose);
        EXPECT_EQ(detail.version(), step.version) << step.choose.toStdString();
        // A key that was never written counts as false, so the first step passes whether or not
        // choosing the cleaned version stores anything.
        EXPECT_EQ(controller->defaults()->boolValue(HistoryDetailBackend::showsChangesKey).value_or(false),
                  step.stored);
        EXPECT_EQ(detail.body(), step.body);
        EXPECT_EQ(detail.caption(), step.caption);
    }
    // The original is the entry's, the changes view the user's: the next cleaned dictation opens
    // with its changes, and its original is kept on the entry that chose it.
    detail.chooseVersion(QStringLiteral("original"));
    // Choosing the original does more than switch the view: the entry's own transcript is now the
    // original text.
    EXPECT_EQ(entry->transcript(), QStringLiteral("um hello world"));
    detail.chooseVersion(QStringLiteral("changes"));
    auto next = cleaned();
    // A second page on the same controller shares the stored setting but not the first page's
    // choice of the original.
    test::DetailPage other(controller.get(), HistoryKind::dictation);
    other.setEntry(next.get());
    EXPECT_EQ(other.version(), QStringLiteral("changes"));
    // A cleaned entry without its original has no changes to show: plain text.
    next->setOriginalTranscript(std::nullopt);
    EXPECT_EQ(other.body(), QStringLiteral("text"));
    // Choosing the version already shown is no new choice.
    EXPECT_EQ(controller->originals, (std::vector<bool>{false, true, false, false, true, false}));
}

TEST_F(HistoryDetailTest, EachStatusHasItsPlaceholderNoteAndProgress) {
    // In this table, note tells whether the entry's detail is shown as the reason, and progress
    // whether the progress row is.
    struct Case {
        DictationStatus status;
        const char* placeholder;
        bool note;
        bool progress;
    };
    // Each entry gets the same detail text, so a row with note false means that the status hides
    // it, not that there was nothing to show. Transcribing and inserting share a placeholder, but
    // of the two just transcribing has a progress row.
    const std::vector<Case> cases{
        {DictationStatus::recording, "In progress…", false, false},
        {DictationStatus::transcribing, "In progress…", false, true},
        {DictationStatus::inserting, "In progress…", false, false},
        {DictationStatus::queued, "Waiting to transcribe", false, true},
        {DictationStatus::recognized, "No transcript", true, false},
        {DictationStatus::pasteSent, "No transcript", false, false},
        {DictationStatus::copyRequired, "No transcript", true, false},
        {DictationStatus::failed, "No transcript yet", true, false},
        {DictationStatus::interrupted, "No transcript yet", true, false},
        {DictationStatus::noSpeech, "No speech recognized", true, false},
        {DictationStatus::cancelled, "Cancelled before transcription", true, false},
        {DictationStatus::copied, "No transcript", false, false},
        {DictationStatus::transcribed, "No transcript", false, false},
        {DictationStatus::deleting, "No transcript", false, false},
        {DictationStatus::unknown, "No transcript", false, false},
    };
    // A status added to the enum's list without a row here stops the test.
    ASSERT_EQ(cases.size(), DictationStatuses::allCases.size());
    for (const Case& c : cases) {
        // The transcript is empty on purpose: with words in it the page would have no need of a
        // placeholder, and copying would be possible.
        auto entry = add(HistoryKind::recording, c.status, QString());
        entry->setDetail(QStringLiteral("The microphone went quiet."));
        test::DetailPage detail(controller.get(), HistoryKind::recording);
        detail.setEntry(entry.get());
        const std::string name = DictationStatuses::rawValue(c.status).toStdString();
        EXPECT_EQ(detail.text(), QString::fromUtf8(c.placeholder)) << name;
        EXPECT_TRUE(detail.showsPlaceholder()) << name;
        EXPECT_EQ(!detail.reason().isEmpty(), c.note) << name;
        EXPECT_EQ(detail.showsProgress(), c.progress) << name;
        EXPECT_EQ(detail.body(), QStringLiteral("text")) << name;
        EXPECT_FALSE(detail.canCopy()) << name;
    }
}

TEST_F(HistoryDetailTest, ProgressOfABackgroundTranscription) {
    auto entry = add(HistoryKind::recording, DictationStatus::transcribing, QString());
    // The segment runs from 0 to 60 seconds of a 75 second recording, so its end gives the time
    // done: 1:00 of 1:15.
    entry->setSegments({{0, 60, QStringLiteral("First minute"), std::nullopt, std::nullopt}});
    test::DetailPage detail(controller.get(), HistoryKind::recording);
    detail.setEntry(entry.get());
    EXPECT_EQ(detail.progressText(), QStringLiteral("Transcribing · 1:00 of 1:15"));
    EXPECT_EQ(detail.progressValue(), 60);
    EXPECT_EQ(detail.progressTotal(), 75);
    // Finished segments are shown while the rest is still being transcribed, even though the
    // transcript itself is empty.
    EXPECT_EQ(detail.body(), QStringLiteral("segments"));
    entry->setState(DictationStatus::queued);
    EXPECT_EQ(detail.progressText(), QStringLiteral("Waiting to transcribe"));
    // Short recordings count as one second; time done never passes the length.
    entry->setDuration(0.5);
    EXPECT_EQ(detail.progressTotal(), 1);
    EXPECT_EQ(detail.progressValue(), 0.5);

    // Cancel marks the queued recording cancelled in the store, and the progress row goes.
    detail.cancelTranscription();
    EXPECT_EQ(entry->state(), DictationStatus::cancelled);
    EXPECT_FALSE(detail.showsProgress());
    // Looked up again by ID, so that the store's entry is checked as well as the one the test
    // holds.
    EXPECT_EQ((*store().entry(entry->id()))->state(), DictationStatus::cancelled);
}

TEST_F(HistoryDetailTest, ActionsAreEnabledByTheControllersTests) {
    auto entry = add(HistoryKind::dictation, DictationStatus::pasteSent);
    test::DetailPage detail(controller.get(), HistoryKind::dictation);
    detail.setEntry(entry.get());
    // No recording on disk: copy only.
    EXPECT_TRUE(detail.canCopy());
    EXPECT_FALSE(detail.canListen());
    EXPECT_FALSE(detail.canRetry());
    EXPECT_FALSE(detail.showRecordingEnabled());
    EXPECT_TRUE(detail.deleteEnabled());
    // Just the audio file is added; the entry stays as it was. Listening, retrying and showing the
    // recording all depend on that file.
    ASSERT_TRUE(test::writeSpokenRecording(store().audioURL(entry->id()), QStringLiteral("Words")));
    controller->historyModel()->refresh();
    EXPECT_TRUE(detail.canListen());
    EXPECT_TRUE(detail.canRetry());
    EXPECT_TRUE(detail.showRecordingEnabled());
    EXPECT_EQ(detail.listenLabel(), QStringLiteral("Listen"));
    EXPECT_EQ(detail.listenSymbol(), QStringLiteral("play.fill"));

    controller->setRetryAllowed(false);
    EXPECT_FALSE(detail.canRetry());
    // The call itself has to respect the test too, not just the enabled state: nothing may reach
    // the controller.
    detail.retry(-1);
    EXPECT_TRUE(controller->retries.empty());
    controller->setRetryAllowed(true);
    // Being busy blocks more than a refused retry does: listening and deleting are off as well.
    controller->setBusy(true);
    EXPECT_FALSE(detail.canListen());
    EXPECT_FALSE(detail.canRetry());
    EXPECT_FALSE(detail.deleteEnabled());
    controller->setBusy(false);

    controller->languages()->setLanguages({Language::english, Language::german});
    // The argument is an index into the offered languages. 1 is German, -1 asks for a retry
    // without naming a language, and 5 is past the end and ignored, so three calls leave two
    // retries.
    detail.retry(1);
    detail.retry(-1);
    detail.retry(5);
    ASSERT_EQ(controller->retries.size(), 2u);
    EXPECT_EQ(controller->retries[0].language, Language::german);
    EXPECT_EQ(controller->retries[1].language, std::nullopt);

    detail.showRecording();
    EXPECT_EQ(controller->shown, std::vector<QUuid>{entry->id()});
}

// The page has three signals, so that a change in one input does not redraw everything. The steps
// count exact emissions, which catches a missing signal as well as a needless one.
TEST_F(HistoryDetailTest, EachInputRedrawsOnlyWhatItFeeds) {
    auto entry = add(HistoryKind::dictation, DictationStatus::pasteSent);
    test::DetailPage detail(controller.get(), HistoryKind::dictation);
    detail.setEntry(entry.get());
    QSignalSpy changed(&detail, &HistoryDetailBackend::changed);
    QSignalSpy actions(&detail, &HistoryDetailBackend::actionsChanged);
    QSignalSpy version(&detail, &HistoryDetailBackend::versionChanged);
    Defaults& defaults = *controller->defaults();
    // The three numbers are how often each signal must be sent while run is carried out.
    struct Step {
        const char* what;
        std::function<void()> run;
        int changed;
        int actions;
        int version;
    };
    // Order matters, since each step starts from what the earlier ones left. Toward the end an
    // input is first taken away, which must signal once, and then the old source is changed, which
    // must signal nothing because the page has let go of it.
    const std::vector<Step> steps{
        {"the stored view", [&] { defaults.set(HistoryDetailBackend::showsChangesKey, true); }, 0, 0, 1},
        {"another stored value", [&] { defaults.set(QStringLiteral("Other"), true); }, 0, 0, 0},
        {"its model's entries", [&] { add(HistoryKind::dictation, DictationStatus::pasteSent); }, 0, 1, 0},
        {"the other model's entries", [&] { add(HistoryKind::recording, DictationStatus::transcribed); }, 0, 0, 0},
        {"the retry test", [&] { controller->setRetryAllowed(false); }, 0, 1, 0},
        {"the languages",
         [&] {
             controller->languages()->setLanguages({Language::english, Language::german});
         },
         1, 0, 0},
        {"no languages", [&] { detail.setLanguages(nullptr); }, 1, 0, 0},
        {"the languages it had", [&] { controller->languages()->setLanguages({Language::english}); }, 0, 0, 0},
        {"no model", [&] { detail.setModel(nullptr); }, 0, 1, 0},
        {"the model it had", [&] { add(HistoryKind::dictation, DictationStatus::pasteSent); }, 0, 0, 0},
        {"no defaults", [&] { detail.setDefaults(nullptr); }, 0, 0, 1},
        {"the defaults it had", [&] { defaults.set(HistoryDetailBackend::showsChangesKey, false); }, 0, 0, 0},
    };
    for (const Step& step : steps) {
        // Cleared before the step runs, so that signals from earlier steps are not counted.
        changed.clear();
        actions.clear();
        version.clear();
        step.run();
        EXPECT_EQ(changed.count(), step.changed) << step.what;
        EXPECT_EQ(actions.count(), step.actions) << step.what;
        EXPECT_EQ(version.count(), step.version) << step.what;
    }
    // Unwired, nothing has audio and the stored view is the cleaned one.
    ASSERT_TRUE(test::writeSpokenRecording(store().audioURL(entry->id()), QStringLiteral("Words")));
    // The audio file exists and the setting is on, so the negative answers below come from the
    // missing model and defaults and not from missing data. Copying needs nothing but the entry.
    defaults.set(HistoryDetailBackend::showsChangesKey, true);
    EXPECT_FALSE(detail.canListen());
    EXPECT_FALSE(detail.showRecordingEnabled());
    EXPECT_FALSE(detail.showsChanges());
    EXPECT_TRUE(detail.canCopy());
}

TEST_F(HistoryDetailTest, TranscribeAgainQueuesTheRecordingFromTheStart) {
    // The entry starts with a transcript, a segment and a language, so that each of them can be
    // seen to be reset or replaced.
    auto entry = add(HistoryKind::recording, DictationStatus::transcribed, QStringLiteral("Old words"));
    entry->setSegments({{0, 10, QStringLiteral("Old words"), std::nullopt, std::nullopt}});
    entry->setLanguage(QStringLiteral("en"));
    ASSERT_TRUE(test::writeSpokenRecording(store().audioURL(entry->id()), QStringLiteral("Words")));
    controller->recordings()->refresh();
    controller->languages()->setLanguages({Language::english, Language::german});
    test::DetailPage detail(controller.get(), HistoryKind::recording);
    detail.setEntry(entry.get());
    ASSERT_TRUE(detail.canRetry());
    // Index 1 is German, and the entry stores it as the code de in place of en.
    detail.transcribeAgain(1);
    EXPECT_EQ(entry->state(), DictationStatus::queued);
    EXPECT_TRUE(entry->segments().empty());
    EXPECT_EQ(entry->transcript(), QString());
    EXPECT_EQ(entry->language(), QStringLiteral("de"));
    EXPECT_TRUE(detail.showsProgress());
    // With the old transcript gone, the text falls back to the placeholder for a queued recording.
    EXPECT_EQ(detail.text(), QStringLiteral("Waiting to transcribe"));
    EXPECT_EQ(detail.progressText(), QStringLiteral("Waiting to transcribe"));
}

}  // namespace
}  // namespace quillora
