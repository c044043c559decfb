#include "foundation/uuid_text.h"
#include "kit/history/history_store.h"
#include "kit/history/history_test_support.h"
#include "kit/history/parts_speech.h"
#include "kit/history/transcription_queue.h"
#include "support/disk_filler.h"
#include "support/private_mount.h"
#include "support/temp_folder.h"

#include <QCoreApplication>
#include <QDir>
#include <QTest>

#include <gtest/gtest.h>

namespace quillora::test {
namespace {

constexpr auto queueDiskVariable = "QUILLORA_QUEUE_FULL_DISK";

// The child, on a small file system of its own: the disk fills once a recording is queued, and the
// queue transcribes it into parts too large to be kept.
TEST(QueueFullDiskChild, DISABLED_TranscribesOntoAFullDisk) {
    const QString disk = qEnvironmentVariable(queueDiskVariable);
    if (disk.isEmpty()) GTEST_SKIP() << "run by QueueFullDisk only";
    const QString root = disk + QStringLiteral("/Quillora");
    auto opened = HistoryStore::open(root);
    ASSERT_TRUE(opened.has_value()) << opened.error().errorDescription().toStdString();
    auto store = std::move(*opened);
    QList<QUuid> ids;
    for (int n = 0; n < 2; ++n) {
        auto entry = store->create(newUuid(), HistoryKind::recording);
        ASSERT_TRUE(entry.has_value());
        (*entry)->setTimestamp(QDateTime::currentDateTime().addSecs(n - 10));
        (*entry)->setState(DictationStatus::queued);
        ASSERT_TRUE(store->save().has_value());
        ids << (*entry)->id();
    }
    auto speech = std::make_shared<PartsSpeech>();
    speech->parts = {{0, 60, QString(1'000'000, u'a')}, {60, 120, QString(1'000'000, u'b')}};
    TranscriptionQueue queue([&] { return store.get(); }, TranscriptionPipeline(speech),
                             [](const HistoryEntry&) {
                                 TranscriptionJob job;
                                 job.languages = {Language::english};
                                 return job;
                             },
                             [] { return true; });

    DiskFiller filler(disk + QStringLiteral("/filler"));
    queue.resume();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !queue.isRunning(); }, 60000));
    QCoreApplication::sendPostedEvents();

    const auto shown = *store->entry(ids[0]);
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->state(), DictationStatus::failed);
    ASSERT_TRUE(shown->note());
    EXPECT_EQ(shown->note()->text(), TranscriptionQueue::unsavedText(QStringLiteral("database or disk is full")));
    EXPECT_EQ(
        shown->transcript(),
        column(root + QStringLiteral("/History.store"), uuidText(ids[0]), QStringLiteral("transcript")).toString());
    EXPECT_EQ((*store->entry(ids[1]))->state(), DictationStatus::queued);

    // With room again, the failure that was shown is what the disk keeps.
    filler.free();
    ASSERT_TRUE(store->save().has_value());
    store.reset();
    opened = HistoryStore::open(root);
    ASSERT_TRUE(opened.has_value());
    const auto kept = *(*opened)->entry(ids[0]);
    EXPECT_EQ(kept->state(), DictationStatus::failed);
    EXPECT_EQ(kept->note(), shown->note());
    EXPECT_EQ((*(*opened)->entry(ids[1]))->state(), DictationStatus::queued);
}

TEST(QueueFullDisk, ATranscriptionOntoAFullDiskFailsAndShowsWhatTheDiskHolds) {
    const PrivateMount disk;
    ASSERT_TRUE(disk.made());
    if (const auto reason = disk.unavailable()) GTEST_SKIP() << reason->toStdString();
    const auto outcome =
        disk.run(8, QStringLiteral("QueueFullDiskChild.DISABLED_TranscribesOntoAFullDisk"), queueDiskVariable);
    EXPECT_EQ(outcome.exitCode, 0) << outcome.output.toStdString();
    EXPECT_TRUE(outcome.output.contains(u"[  PASSED  ] 1 test")) << outcome.output.toStdString();
}

}  // namespace
}  // namespace quillora::test
