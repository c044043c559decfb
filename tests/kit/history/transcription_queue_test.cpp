#include "kit/history/transcription_queue.h"

#include "foundation/uuid_text.h"
#include "kit/history/history_store.h"
#include "kit/history/history_test_support.h"
#include "kit/history/parts_speech.h"
#include "support/gate.h"
#include "support/temp_folder.h"

#include <QCoreApplication>
#include <QCoroFuture>
#include <QTest>

#include <gtest/gtest.h>

namespace quillora::test {
namespace {

class TranscriptionQueueTest : public ::testing::Test {
public:
    void SetUp() override {
        auto opened = HistoryStore::open(folder.path());
        ASSERT_TRUE(opened.has_value());
        store = std::move(*opened);
        queue = makeQueue();
    }
    // A run the queue scheduled for a later turn calls back into this fixture, so it must happen
    // before the fixture is gone: open every gate, let the queue finish, and deliver what it posted.
    void TearDown() override {
        for (auto& [index, gate] : speech->gates) gate->open();
        if (queue) idle();
        queue.reset();
        QCoreApplication::sendPostedEvents();
    }

    std::unique_ptr<TranscriptionQueue> makeQueue() {
        auto made = std::make_unique<TranscriptionQueue>([this] { return store.get(); }, TranscriptionPipeline(speech),
                                                         [this](const HistoryEntry& entry) {
                                                             jobs.append(entry.id());
                                                             TranscriptionJob job;
                                                             job.languages = {Language::english};
                                                             job.release = [this] { ++released; };
                                                             return job;
                                                         },
                                                         [this] { return allowed; });
        made->changed = [this] { ++changes; };
        return made;
    }

    QUuid queued(const QDateTime& at, std::vector<TranscriptSegment> segments = {}) {
        const QUuid id = QUuid::createUuid();
        auto entry = *store->create(id, HistoryKind::recording);
        entry->setTimestamp(at);
        entry->setState(DictationStatus::queued);
        entry->setSegments(segments);
        EXPECT_TRUE(store->save().has_value());
        return id;
    }
    HistoryEntryPtr entry(const QUuid& id) { return *store->entry(id); }
    bool idle(int ms = 3000) {
        return QTest::qWaitFor([&] { return !queue->isRunning(); }, ms);
    }

    TempFolder folder;
    std::unique_ptr<HistoryStore> store;
    std::shared_ptr<PartsSpeech> speech = std::make_shared<PartsSpeech>();
    std::unique_ptr<TranscriptionQueue> queue;
    bool allowed = true;
    int changes = 0;
    int released = 0;
    QList<QUuid> jobs;
    QDateTime base = QDateTime::currentDateTime().addDays(-1);
};

TEST_F(TranscriptionQueueTest, ARecordingResumesAfterItsLastSavedSegment) {
    const QUuid id = queued(base, {{0, 60, QStringLiteral("one"), {}, {}},
                                   {60, 120, QStringLiteral("two"), {}, {}},
                                   {120, 185.2, QStringLiteral("three"), {}, {}}});
    speech->parts = {{185.2, 200, QStringLiteral("four")}};
    queue->resume();
    EXPECT_DOUBLE_EQ(queue->secondsDone(), 185.2);
    EXPECT_EQ(queue->current(), id);
    EXPECT_EQ(entry(id)->state(), DictationStatus::transcribing);
    ASSERT_TRUE(idle());
    EXPECT_EQ(speech->startSamples, QList<std::int64_t>{std::llround(185.2 * 16000)});
    EXPECT_EQ(entry(id)->transcript(), QStringLiteral("one two three four"));
    EXPECT_EQ(entry(id)->state(), DictationStatus::transcribed);
    EXPECT_EQ(entry(id)->detail(), QString());
    EXPECT_DOUBLE_EQ(queue->secondsDone(), 200);
    EXPECT_FALSE(queue->current());
    EXPECT_EQ(released, 1);
}

TEST_F(TranscriptionQueueTest, EmptySegmentsAreKeptButAddNothingToTheTranscript) {
    const QUuid id = queued(base);
    speech->parts = {{0, 60, QStringLiteral("a")}, {60, 120, QString()}, {120, 130, QStringLiteral("b")}};
    queue->resume();
    ASSERT_TRUE(idle());
    EXPECT_EQ(entry(id)->segments().size(), 3u);
    EXPECT_EQ(entry(id)->transcript(), QStringLiteral("a b"));
}

TEST_F(TranscriptionQueueTest, APauseRequeuesTheRecordingAndAResumeContinuesIt) {
    const QUuid first = queued(base);
    queued(base.addSecs(10));
    speech->parts = {{0, 60, QStringLiteral("a")}, {60, 120, QStringLiteral("b")}};
    auto gate = std::make_shared<Gate>();
    speech->gates[1] = gate;
    queue->resume();
    ASSERT_TRUE(QTest::qWaitFor([&] { return entry(first)->segments().size() == 1; }, 3000));
    queue->pause();
    gate->open();
    ASSERT_TRUE(idle());
    EXPECT_EQ(entry(first)->state(), DictationStatus::queued);
    EXPECT_EQ(entry(first)->detail(), QString());
    EXPECT_FALSE(queue->current());
    EXPECT_EQ(jobs.size(), 1);
    EXPECT_EQ(released, 1);

    speech->gates.clear();
    queue->resume();
    ASSERT_TRUE(QTest::qWaitFor([&] { return entry(first)->state() == DictationStatus::transcribed; }, 3000));
    EXPECT_EQ(speech->startSamples.at(1), 60 * 16000);
    EXPECT_EQ(entry(first)->transcript(), QStringLiteral("a b"));
}

TEST_F(TranscriptionQueueTest, NothingStartsWhileTheOwnerForbidsItOrARunIsActive) {
    const QUuid id = queued(base);
    allowed = false;
    queue->resume();
    EXPECT_FALSE(queue->isRunning());
    EXPECT_EQ(entry(id)->state(), DictationStatus::queued);
    allowed = true;
    speech->parts = {{0, 10, QStringLiteral("x")}};
    auto gate = std::make_shared<Gate>();
    speech->gates[0] = gate;
    queue->resume();
    queue->resume();
    EXPECT_EQ(jobs.size(), 1);
    gate->open();
    ASSERT_TRUE(idle());
}

TEST_F(TranscriptionQueueTest, CancellingAWaitingOrTheRunningRecording) {
    const QUuid running = queued(base);
    const QUuid waiting = queued(base.addSecs(10));
    const QUuid after = queued(base.addSecs(20));
    speech->parts = {{0, 60, QStringLiteral("a")}, {60, 120, QStringLiteral("late")}};
    auto gate = std::make_shared<Gate>();
    speech->gates[1] = gate;
    queue->resume();
    ASSERT_TRUE(QTest::qWaitFor([&] { return entry(running)->segments().size() == 1; }, 3000));
    queue->cancel(waiting);
    EXPECT_EQ(entry(waiting)->state(), DictationStatus::cancelled);
    EXPECT_EQ(entry(running)->state(), DictationStatus::transcribing);

    queue->cancel(running);
    EXPECT_EQ(entry(running)->state(), DictationStatus::cancelled);
    EXPECT_EQ(entry(running)->note(), DictationNote(DictationNote::Reason::Kind::cancelled));
    speech->gates.clear();
    gate->open();
    ASSERT_TRUE(QTest::qWaitFor([&] { return entry(after)->state() == DictationStatus::transcribed; }, 3000));
    EXPECT_EQ(entry(running)->segments().size(), 1u);
    EXPECT_EQ(entry(running)->state(), DictationStatus::cancelled);

    const int before = changes;
    queue->cancel(QUuid::createUuid());
    EXPECT_EQ(changes, before);
}

TEST_F(TranscriptionQueueTest, AModelThatFailsToLoadFailsTheRunAndTheNextStarts) {
    const QUuid first = queued(base);
    const QUuid second = queued(base.addSecs(10));
    speech->loadFailure = SpeechFault{QStringLiteral("No memory")};
    queue->resume();
    ASSERT_TRUE(QTest::qWaitFor([&] { return entry(second)->state() != DictationStatus::queued; }, 3000));
    speech->loadFailure.reset();
    ASSERT_TRUE(idle());
    const auto note = entry(first)->note();
    ASSERT_TRUE(note);
    EXPECT_EQ(entry(first)->state(), DictationStatus::failed);
    EXPECT_TRUE(note->text().startsWith(QStringLiteral("The speech model didn\u2019t load. ")))
        << note->text().toStdString();
}

// Saves that fail as on a full disk: the recording shows what the disk holds and why the rest is
// missing, never a finished transcript that is not there, and the next recording is left queued.
TEST_F(TranscriptionQueueTest, ASaveThatFailsEndsTheRunShowingWhatTheDiskHolds) {
    const struct {
        const char* name;
        const char* when;  // the updates the "disk" refuses
        bool runs;
        QString kept;              // the transcript on disk and shown
        const char* statusOnDisk;  // the failure itself is saved where the disk takes it
    } cases[] = {
        {"the start", "NEW.status = 'transcribing'", false, QString(), "failed"},
        {"the first part", "NEW.transcript <> ''", true, QString(), "failed"},
        {"a later part", "NEW.transcript LIKE '%two%'", true, QStringLiteral("one"), "failed"},
        {"the end", "NEW.status = 'transcribed'", true, QStringLiteral("one two three"), "failed"},
        {"every write once it runs", "OLD.status = 'transcribing'", true, QString(), "transcribing"},
    };
    const QString storeFile = folder.filePath(QStringLiteral("History.store"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        jobs.clear();
        released = 0;
        const QUuid id = queued(base);
        const QUuid next = queued(base.addSecs(10));
        speech->parts = {
            {0, 60, QStringLiteral("one")}, {60, 120, QStringLiteral("two")}, {120, 130, QStringLiteral("three")}};
        speech->startSamples.clear();
        test::withDatabase(storeFile, [&](QSqlDatabase& db) {
            test::exec(db, QStringLiteral("CREATE TRIGGER full BEFORE UPDATE ON HistoryEntry WHEN %1 BEGIN "
                                          "SELECT RAISE(ABORT, 'database or disk is full'); END")
                               .arg(QLatin1String(c.when)));
        });
        queue->resume();
        ASSERT_TRUE(idle());
        QCoreApplication::sendPostedEvents();

        const auto shown = entry(id);
        EXPECT_EQ(shown->state(), DictationStatus::failed);
        ASSERT_TRUE(shown->note());
        EXPECT_EQ(shown->note()->text(), TranscriptionQueue::unsavedText(QStringLiteral("database or disk is full")));
        EXPECT_EQ(shown->transcript(), c.kept);
        EXPECT_EQ(test::column(storeFile, uuidText(id), QStringLiteral("transcript")).toString(), c.kept);
        EXPECT_EQ(test::column(storeFile, uuidText(id), QStringLiteral("status")).toString(),
                  QLatin1String(c.statusOnDisk));
        EXPECT_EQ(speech->startSamples.size(), c.runs ? 1 : 0);
        EXPECT_EQ(released, 1);
        EXPECT_EQ(entry(next)->state(), DictationStatus::queued);
        EXPECT_FALSE(queue->current());

        // Once the disk takes writes again, the next save keeps the failure as it was shown.
        test::withDatabase(storeFile, [](QSqlDatabase& db) { test::exec(db, QStringLiteral("DROP TRIGGER full")); });
        ASSERT_TRUE(store->save());
        EXPECT_EQ(test::column(storeFile, uuidText(id), QStringLiteral("status")).toString(), QStringLiteral("failed"));
        EXPECT_EQ(test::column(storeFile, uuidText(id), QStringLiteral("transcript")).toString(), c.kept);
        queue->cancel(next);
    }
}

TEST_F(TranscriptionQueueTest, OfEqualTimestampsTheFirstListedRunsFirst) {
    const QUuid a = queued(base);
    const QUuid b = queued(base);
    HistoryFilter filter;
    filter.kind = HistoryKind::recording;
    filter.states = std::set<DictationStatus>{DictationStatus::queued};
    const auto listed = *store->entries(1000, QString(), filter, 0);
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(TranscriptionQueue::next(*store)->id(), listed.front()->id());
    EXPECT_TRUE(listed.front()->id() == a || listed.front()->id() == b);
}

TEST_F(TranscriptionQueueTest, AQueueGoneBeforeItsTaskBeginsReleasesTheJobOnly) {
    const QUuid id = queued(base);
    speech->parts = {{0, 10, QStringLiteral("x")}};
    queue->resume();
    queue.reset();
    QTest::qWait(50);
    EXPECT_EQ(released, 1);
    EXPECT_TRUE(speech->startSamples.isEmpty());
    EXPECT_EQ(entry(id)->state(), DictationStatus::transcribing);
}

}  // namespace
}  // namespace quillora::test
