#include "app/controller/history_commands.h"

#include "action_fixtures.h"
#include "kit/history/feedback.h"
#include "kit/history/history_test_support.h"
#include "support/pulse_suite.h"
#include "support/spoken_recording.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace quillora {
namespace {

class HistoryCommandsTest : public test::ActionFixture {
protected:
    std::unique_ptr<HistoryCommands> make(HistoryModel* model = nullptr, FileManager* files = nullptr) {
        HistoryCommands::Parts parts;
        parts.history = model ? model : history.get();
        parts.recordings = recordings.get();
        parts.transcriptions = queue.get();
        parts.presenter = &presenter;
        parts.events = log.get();
        parts.privacy = &privacy;
        parts.contexts = &contexts;
        parts.everywhere = &everywhere;
        parts.files = files ? files : fileManager.files.get();
        parts.busy = [this] { return busy; };
        parts.retryAllowed = [this] { return retryAllowed; };
        parts.now = [] { return QDateTime(QDate(2026, 1, 2), QTime(3, 4), Qt::UTC); };
        return std::make_unique<HistoryCommands>(std::move(parts));
    }
    // A recording waiting for its transcription, with its audio.
    HistoryEntryPtr queuedRecording() {
        auto entry = add(HistoryKind::recording, QStringLiteral("One two three."), true);
        entry->setState(DictationStatus::queued);
        EXPECT_TRUE(history->store()->save());
        return entry;
    }
    // A dictation whose shown text was cleaned up by the local model.
    HistoryEntryPtr cleanedDictation() {
        auto entry = add(HistoryKind::dictation, QString());
        entry->setTranscript(QStringLiteral("um so the plan"), QStringLiteral("So, the plan."),
                             {CleanupStep::localModel}, std::nullopt);
        EXPECT_TRUE(history->store()->save());
        return entry;
    }
    [[nodiscard]] bool stored(const QUuid& id) const {
        const auto entry = history->store()->entry(id);
        return entry && *entry;
    }
    // On the capsule and on the page of `page`'s model only.
    void expectReported(const QString& message, const HistoryModel* page = nullptr) const {
        if (!page) page = history.get();
        EXPECT_EQ(presenter.message(), message);
        EXPECT_EQ(page->error(), message);
        const HistoryModel* other = page == history.get() ? recordings.get() : history.get();
        EXPECT_TRUE(other->error().isNull()) << other->error().toStdString();
    }

    test::FileManagerOnBus fileManager;
    PrivacyModel privacy{*defaults};
    ContextsModel contexts{*defaults, std::chrono::milliseconds(0)};
    EverywhereSettings everywhere{*defaults, privacy};
    bool retryAllowed = true;
};

TEST_F(HistoryCommandsTest, DeletingTheRecordingBeingTranscribedCancelsItFirst) {
    ASSERT_TRUE(fileManager.ready());
    auto commands = make();
    const auto entry = queuedRecording();
    const QString audio = history->store()->audioURL(entry->id());
    queueMayRun = true;
    queue->resume();
    ASSERT_TRUE(eventually([&] { return speech->started == 1; }));
    ASSERT_EQ(queue->current(), entry->id());
    commands->remove(entry.get());
    EXPECT_TRUE(eventually([&] { return !queue->isRunning(); }));
    EXPECT_FALSE(stored(entry->id()));
    EXPECT_FALSE(QFileInfo::exists(audio));
    EXPECT_TRUE(recordings->entries().empty());
    EXPECT_TRUE(history->error().isNull());
}

TEST_F(HistoryCommandsTest, AFailedDeleteIsReportedAndTheRecordingsAreRefreshedAnyway) {
    auto commands = make();
    const auto entry = add(HistoryKind::recording, QStringLiteral("Kept"), true);
    // A recording that arrived since the list was last read.
    const QUuid later = QUuid::createUuid();
    ASSERT_TRUE(history->store()->create(later, HistoryKind::recording));
    ASSERT_EQ(recordings->entries().size(), 1u);
    failWhen(QStringLiteral("keepRows"), QStringLiteral("BEFORE DELETE ON HistoryEntry"));
    commands->remove(entry.get());
    EXPECT_TRUE(presenter.message().startsWith(QStringLiteral("Deletion failed: ")));
    EXPECT_TRUE(presenter.message().contains(QStringLiteral("disk I/O error")));
    expectReported(presenter.message(), recordings.get());
    // The half-deleted row is no longer listed; the newer one is.
    ASSERT_EQ(recordings->entries().size(), 1u);
    EXPECT_EQ(recordings->entries().front()->id(), later);
}

TEST_F(HistoryCommandsTest, WhileBusyDeleteClearAndStartingPlaybackDoNothing) {
    auto commands = make();
    const auto entry = add(HistoryKind::dictation, QStringLiteral("Busy"), true);
    busy = true;
    commands->remove(entry.get());
    commands->clearHistory();
    commands->play(entry.get());
    EXPECT_TRUE(stored(entry->id()));
    EXPECT_EQ(history->playingID(), QUuid());
    EXPECT_EQ(resumes, 0);
    EXPECT_TRUE(history->error().isNull());
}

TEST_F(HistoryCommandsTest, ClearingTheHistoryDeletesEverythingAndTheEventLog) {
    auto commands = make();
    add(HistoryKind::dictation, QStringLiteral("One"), true);
    add(HistoryKind::recording, QStringLiteral("Two"), true);
    log->record(QStringLiteral("launch"));
    log->flush();
    ASSERT_TRUE(QFileInfo::exists(log->file()));
    presenter.setLatestText(QStringLiteral("One"));
    commands->clearHistory();
    log->flush();
    EXPECT_TRUE(history->entries().empty());
    EXPECT_TRUE(recordings->entries().empty());
    EXPECT_TRUE(audioFiles().isEmpty());
    EXPECT_EQ(history->storageBytes(), 0);
    EXPECT_TRUE(presenter.latestText().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(log->directory()));
    EXPECT_FALSE(queue->paused());
    EXPECT_EQ(resumes, 1);
    EXPECT_TRUE(history->error().isNull());
}

TEST_F(HistoryCommandsTest, ARecordingThatCannotBeRemovedKeepsItsEntryAndIsReported) {
    auto commands = make();
    add(HistoryKind::dictation, QStringLiteral("Gone"), true);
    const auto kept = add(HistoryKind::dictation, QStringLiteral("Kept"));
    // A folder where its recording should be cannot be removed as a file.
    ASSERT_TRUE(QDir().mkpath(history->store()->audioURL(kept->id()) + QStringLiteral("/inside")));
    presenter.setLatestText(QStringLiteral("Kept"));
    commands->clearHistory();
    log->flush();
    // Only the store's own failure reads "Deletion failed: "; a kept recording is told as it is.
    expectReported(
        QStringLiteral("1 recording couldn’t be deleted, so its dictation is kept. "
                       "Quillora tries again when it next opens."));
    EXPECT_TRUE(stored(kept->id()));
    ASSERT_EQ(history->entries().size(), 1u);
    EXPECT_EQ(history->entries().front()->id(), kept->id());
    EXPECT_EQ(presenter.latestText(), QStringLiteral("Kept"));
    EXPECT_FALSE(QFileInfo::exists(log->directory()));
    EXPECT_FALSE(queue->paused());
}

TEST_F(HistoryCommandsTest, TranscribingARecordingAgainEmptiesItAndQueuesIt) {
    auto commands = make();
    auto recording = add(HistoryKind::recording, QStringLiteral("Old text"), true);
    recording->setSegments({{0, 2, QStringLiteral("Old text"), {}, {}}});
    recording->setNote(DictationNote(DictationNote::Reason::Kind::cancelled));
    recording->setLanguage(QStringLiteral("fr"));
    ASSERT_TRUE(history->store()->save());
    commands->transcribeAgain(*recording, Language::german);
    EXPECT_EQ(recording->transcript(), QString());
    EXPECT_TRUE(recording->segments().empty());
    EXPECT_EQ(recording->note(), std::nullopt);
    EXPECT_EQ(recording->language(), QStringLiteral("de"));
    EXPECT_EQ(recording->state(), DictationStatus::queued);
    EXPECT_FALSE(history->store()->context().hasChanges());
    EXPECT_EQ(resumes, 1);
    commands->transcribeAgain(recording.get(), QString());
    EXPECT_EQ(recording->language(), std::nullopt);

    auto dictation = add(HistoryKind::dictation, QStringLiteral("Keep me"));
    commands->transcribeAgain(*dictation, std::nullopt);
    EXPECT_EQ(dictation->transcript(), QStringLiteral("Keep me"));
    EXPECT_EQ(dictation->state(), DictationStatus::pasteSent);
    EXPECT_EQ(resumes, 2);
}

TEST_F(HistoryCommandsTest, ShowingTheOriginalRecordsFeedbackOnlyWhenSituationsAreRemembered) {
    auto commands = make();
    struct Case {
        const char* name;
        bool remember;
        bool original;
        bool recorded;
    };
    for (const Case& c :
         {Case{"remembered, original", true, true, true}, Case{"forgotten, original", false, true, false},
          Case{"remembered, cleaned", true, false, false}}) {
        SCOPED_TRACE(c.name);
        privacy.setGrant(Grant::rememberSituations, c.remember);
        auto entry = cleanedDictation();
        if (!c.original) entry->show(true);
        commands->showOriginal(c.original, entry.get());
        EXPECT_EQ(entry->transcript(), c.original ? QStringLiteral("um so the plan") : QStringLiteral("So, the plan."));
        EXPECT_FALSE(history->store()->context().hasChanges());
        const auto records = entry->feedbackRecords();
        ASSERT_EQ(records.size(), c.recorded ? 1u : 0u);
        if (c.recorded) {
            EXPECT_EQ(records.front().signal, Feedback::Signal::usedOriginal);
            EXPECT_EQ(records.front().did, entry->cleanedByCode());
            EXPECT_EQ(records.front().wanted, QStringLiteral("recognized"));
            EXPECT_EQ(records.front().time(), QDateTime(QDate(2026, 1, 2), QTime(3, 4), Qt::UTC));
        }
    }
}

TEST_F(HistoryCommandsTest, ActionsOnAHistoryThatDidNotOpenReportThatItIsNotOpen) {
    test::TempFolder broken;
    test::writeFile(broken.filePath("blocked"), "not a folder");
    HistoryModel closed(broken.filePath("blocked"));
    ASSERT_FALSE(closed.store());
    auto commands = make(&closed);
    auto entry = cleanedDictation();
    commands->showOriginal(true, entry.get());
    EXPECT_EQ(presenter.message(),
              QStringLiteral("Couldn’t save the dictation: Dictations isn’t open, so nothing can be kept there."));
    EXPECT_EQ(closed.error(), presenter.message());
    commands->showRecording(entry.get());
    EXPECT_EQ(closed.error(), QStringLiteral("This dictation’s recording is no longer on disk."));
}

// A failure shows on the page where the action happened: a recording's on Recordings, a dictation's
// on Dictations.
TEST_F(HistoryCommandsTest, AnEntrysFailureIsReportedOnItsOwnPage) {
    const struct {
        const char* name;
        HistoryKind kind;
        std::function<void(HistoryCommands&, HistoryEntry&)> act;
        QString message;
    } cases[] = {
        {"revealing a dictation", HistoryKind::dictation,
         [](HistoryCommands& commands, HistoryEntry& entry) { commands.showRecording(&entry); },
         QStringLiteral("This dictation’s recording is no longer on disk.")},
        {"revealing a recording", HistoryKind::recording,
         [](HistoryCommands& commands, HistoryEntry& entry) { commands.showRecording(&entry); },
         QStringLiteral("This dictation’s recording is no longer on disk.")},
        {"deleting a recording", HistoryKind::recording,
         [this](HistoryCommands& commands, HistoryEntry& entry) {
             failWhen(QStringLiteral("keepRows"), QStringLiteral("BEFORE DELETE ON HistoryEntry"));
             commands.remove(&entry);
         },
         QStringLiteral("Deletion failed: disk I/O error")},
        {"transcribing a recording again", HistoryKind::recording,
         [this](HistoryCommands& commands, HistoryEntry& entry) {
             failWhen(QStringLiteral("noQueue"), QStringLiteral("BEFORE UPDATE ON HistoryEntry"));
             commands.transcribeAgain(entry, std::nullopt);
         },
         QStringLiteral("Couldn’t queue the recording: disk I/O error")},
        {"showing a recording's original", HistoryKind::recording,
         [this](HistoryCommands& commands, HistoryEntry& entry) {
             failWhen(QStringLiteral("noOriginal"), QStringLiteral("BEFORE UPDATE ON HistoryEntry"));
             commands.showOriginal(true, &entry);
         },
         QStringLiteral("Couldn’t save the dictation: disk I/O error")},
    };
    const QString store = root.filePath(QStringLiteral("History.store"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto commands = make();
        const auto entry = add(c.kind, QString());
        entry->setTranscript(QStringLiteral("um so the plan"), QStringLiteral("So, the plan."),
                             {CleanupStep::localModel}, std::nullopt);
        ASSERT_TRUE(history->store()->save());
        c.act(*commands, *entry);
        EXPECT_TRUE(presenter.message().startsWith(c.message)) << presenter.message().toStdString();
        expectReported(presenter.message(), c.kind == HistoryKind::recording ? recordings.get() : history.get());
        test::withDatabase(store, [](QSqlDatabase& db) {
            for (const char* trigger : {"keepRows", "noQueue", "noOriginal"})
                test::exec(db, QStringLiteral("DROP TRIGGER IF EXISTS ") + QLatin1String(trigger));
        });
        history->store()->context().rollback();
        history->setError(QString());
        recordings->setError(QString());
    }
}

TEST_F(HistoryCommandsTest, RevealingShowsTheRecordingInTheFileManagerOrSaysWhyNot) {
    ASSERT_TRUE(fileManager.ready());
    auto commands = make();
    const auto entry = add(HistoryKind::dictation, QStringLiteral("Here"), true);
    const QString audio = history->store()->audioURL(entry->id());
    commands->showRecording(entry.get());
    EXPECT_EQ(fileManager.shownPaths(), QStringList{audio});

    // A desktop where nothing can show it says so the same way.
    test::PrivateBus bare;
    ASSERT_TRUE(bare.isRunning());
    const auto noHandler = [](const QUrl&, const DBusFileManager::Opened& opened) { opened(false); };
    DBusFileManager nothing(bare.connect(QStringLiteral("no-file-manager")), noHandler);
    const auto unshown = make(nullptr, &nothing);
    unshown->showRecording(entry.get());
    ASSERT_TRUE(eventually([&] { return !history->error().isEmpty(); }, 10000));
    expectReported(DBusFileManager::noFileManager);

    fileManager.service.shown.clear();
    ASSERT_TRUE(QFile::remove(audio));
    commands->showRecording(entry.get());
    expectReported(QStringLiteral("This dictation’s recording is no longer on disk."));
    EXPECT_TRUE(fileManager.shownPaths(false).isEmpty());
}

TEST_F(HistoryCommandsTest, OfferedActionsFollowTheBusyFlagAndTheRetryPermission) {
    auto commands = make();
    const auto entry = add(HistoryKind::dictation, QStringLiteral("Text"), true);
    EXPECT_EQ(commands->historyActions(*entry), (HistoryActions{true, true, true, false}));
    retryAllowed = false;
    EXPECT_FALSE(commands->historyActions(*entry).canRetry);
    retryAllowed = true;
    busy = true;
    EXPECT_EQ(commands->historyActions(*entry), history->actions(*entry, true, true));
}

TEST_F(HistoryCommandsTest, ATermLearnedIntoAProjectAndTheAppWideListIsListedTwiceAndUnlearnedFromBoth) {
    auto commands = make();
    const auto entry = add(HistoryKind::dictation, QStringLiteral("Quillora"));
    const Term learned(QStringLiteral("Quillora"), TermLearned{QDateTime(QDate(2026, 1, 1), QTime(9, 0), Qt::UTC),
                                                               QStringLiteral("quill ora"), entry->id(), false, true});
    const Term other(QStringLiteral("Other"), TermLearned{QDateTime(QDate(2026, 1, 1), QTime(9, 0), Qt::UTC),
                                                          QStringLiteral("other"), QUuid::createUuid(), false, true});
    auto project = contexts.addProject();
    ASSERT_TRUE(project);
    project->effects.vocabulary = QList<Term>{learned};
    contexts.update(*project);
    auto second = contexts.addProject();
    ASSERT_TRUE(second);
    second->effects.vocabulary = QList<Term>{learned, other};
    contexts.update(*second);
    everywhere.replace({QStringLiteral("Typed"), learned});

    EXPECT_EQ(commands->learnedTerms(entry->id()), (QList<Term>{learned, learned, learned}));
    commands->unlearn(learned);
    EXPECT_TRUE(commands->learnedTerms(entry->id()).isEmpty());
    EXPECT_EQ(contexts.store()[project->id]->effects.vocabulary, std::nullopt);
    EXPECT_EQ(contexts.store()[second->id]->effects.vocabulary, QList<Term>{other});
    EXPECT_EQ(everywhere.terms(), QList<Term>{QStringLiteral("Typed")});
}

// Playback through a private sound server.
class HistoryPlaybackCommandsTest : public test::WithSuitePulse<HistoryCommandsTest> {};

TEST_F(HistoryPlaybackCommandsTest, ARecordingPlaysOnTheRecordingsListAndStopsThereEvenWhileBusy) {
    auto commands = make();
    const auto recording =
        add(HistoryKind::recording, QStringLiteral("This recording is long enough to be stopped while it still plays."),
            true);
    commands->play(recording.get());
    EXPECT_EQ(recordings->playingID(), recording->id());
    EXPECT_EQ(history->playingID(), QUuid());
    busy = true;
    commands->play(recording.get());
    EXPECT_EQ(recordings->playingID(), QUuid());
    EXPECT_TRUE(history->error().isNull());
}

TEST_F(HistoryPlaybackCommandsTest, WhileBusyAnotherEntryDoesNotStartButThePlayingOneStops) {
    auto commands = make();
    const auto first =
        add(HistoryKind::dictation, QStringLiteral("A dictation that plays for a few seconds at least."), true);
    const auto second = add(HistoryKind::dictation, QStringLiteral("Another one."), true);
    commands->play(first.get());
    ASSERT_EQ(history->playingID(), first->id());
    busy = true;
    commands->play(second.get());
    EXPECT_EQ(history->playingID(), first->id());
    commands->play(first.get());
    EXPECT_EQ(history->playingID(), QUuid());
}

TEST_F(HistoryPlaybackCommandsTest, AMissingRecordingFailsPlaybackWithTheReason) {
    auto commands = make();
    const auto entry = add(HistoryKind::dictation, QStringLiteral("No audio"));
    commands->play(entry.get());
    EXPECT_TRUE(presenter.message().startsWith(QStringLiteral("Audio playback failed: ")))
        << presenter.message().toStdString();
    EXPECT_EQ(history->error(), presenter.message());
}

}  // namespace
}  // namespace quillora
