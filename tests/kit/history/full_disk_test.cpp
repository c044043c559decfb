#include "audio/capture_receiver.h"
#include "audio/capture_writer.h"
#include "foundation/defaults.h"
#include "foundation/uuid_text.h"
#include "kit/history/history_export.h"
#include "kit/history/history_store.h"
#include "kit/models/model_download.h"
#include "support/disk_filler.h"
#include "support/private_mount.h"
#include "support/temp_folder.h"
#include "support/wav_probe.h"

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <thread>

namespace quillora {
namespace {

using namespace std::chrono_literals;

constexpr auto diskVariable = "QUILLORA_FULL_DISK";

using test::DiskFiller;
using test::freeBytes;

void writeTone(const QString& path, double seconds) {
    auto file = RecordingFile::create(path);
    ASSERT_TRUE(file.has_value()) << file.error().toStdString();
    std::vector<short> samples(std::size_t(seconds * 16000));
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = short(8000 * std::sin(0.17 * double(i)));
    ASSERT_TRUE(file->write(std::span<const short>(samples)).has_value());
}

void feed(CaptureReceiver& receiver, double seconds, std::int64_t& position) {
    constexpr std::uint32_t slice = 1600;
    std::vector<float> samples(slice, 0.25f);
    AudioBuffer buffer{1, slice * 4, samples.data()};
    for (int s = 0; s < int(seconds * 10); ++s) {
        receiver.receive({double(position), 0, AudioTimeStamp::sampleTimeValid}, slice, {&buffer, 1});
        position += slice;
        std::this_thread::sleep_for(20ms);
    }
}

std::vector<TranscriptExport::Document> documents(HistoryStore& store) {
    std::vector<TranscriptExport::Document> all;
    const auto entries = store.entries(100, {}, HistoryFilter::everything(), 0);
    EXPECT_TRUE(entries.has_value());
    if (!entries) return all;
    for (const auto& entry : *entries) all.push_back(TranscriptExport::Document::of(*entry));
    return all;
}

// The child, on a file system of a few megabytes of its own: fills it during a recording, a history
// save, an export, a settings save and a model download, then frees it again.
TEST(FullDiskChild, DISABLED_FillsItsOwnFileSystem) {
    const QString disk = qEnvironmentVariable(diskVariable);
    if (disk.isEmpty()) GTEST_SKIP() << "run by FullDisk only";
    const QString root = disk + QStringLiteral("/Quillora");
    const QString settings = disk + QStringLiteral("/config/Defaults.json");
    const QString exports = disk + QStringLiteral("/Exports");
    ASSERT_TRUE(QDir().mkpath(exports));

    auto opened = HistoryStore::open(root);
    ASSERT_TRUE(opened.has_value()) << opened.error().errorDescription().toStdString();
    auto store = std::move(*opened);
    std::vector<QUuid> earlier;
    for (int n = 0; n < 3; ++n) {
        const QUuid id = newUuid();
        auto entry = store->create(id, HistoryKind::dictation);
        ASSERT_TRUE(entry.has_value());
        writeTone(store->audioURL(id), 1.0);
        (*entry)->setTranscript(QStringLiteral("earlier %1").arg(n));
        (*entry)->setDuration(1.0);
        (*entry)->setState(DictationStatus::pasteSent);
        ASSERT_TRUE(store->save().has_value());
        earlier.push_back(id);
    }
    auto defaults = std::make_unique<Defaults>(settings);
    defaults->set(QStringLiteral("Vocabulary"), QStringList{QStringLiteral("Early")});
    const QByteArray settingsBefore = [&] {
        QFile file(settings);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();

    // A recording under way when the disk fills.
    const QUuid recordingId = newUuid();
    auto recordingEntry = store->create(recordingId, HistoryKind::dictation);
    ASSERT_TRUE(recordingEntry.has_value());
    CaptureReceiver receiver(16000, 1, false);
    CaptureWriter::Options options;
    options.rate = 16000;
    options.inbox = receiver.recordingInbox();
    options.path = store->audioURL(recordingId);
    auto writer = CaptureWriter::create(options);
    ASSERT_TRUE(writer.has_value()) << writer.error().toStdString();
    std::int64_t position = 0;
    feed(receiver, 0.3, position);
    DiskFiller filler(disk + QStringLiteral("/filler"));
    feed(receiver, 0.5, position);
    auto finishing = (*writer)->finish();
    finishing.waitForFinished();
    const CaptureResult captured = finishing.result();
    ASSERT_TRUE(captured.error.has_value()) << "a recording that couldn't be written reported success";
    EXPECT_FALSE(captured.error->isEmpty());
    {
        // What reached the disk plays, up to its last whole frame.
        const auto probe = test::WavProbe::read(store->audioURL(recordingId));
        EXPECT_EQ(probe.rate, 16000);
        EXPECT_GT(probe.samples.size(), 0u);
        EXPECT_EQ(probe.word(40), std::uint32_t(probe.samples.size() * 2));
    }

    // A history save and a new entry.
    (*recordingEntry)->setTranscript(QString(3'000'000, u'w'));
    (*recordingEntry)->setState(DictationStatus::failed);
    const auto saved = store->save();
    ASSERT_FALSE(saved.has_value()) << "a save on a full disk reported success";
    EXPECT_EQ(saved.error().code, HistoryError::Code::storage);
    EXPECT_FALSE(saved.error().errorDescription().isEmpty());
    filler.fill();
    const auto countBefore = store->count(HistoryFilter::everything());
    // Room for the row itself may be there; a new entry either lands whole or is rolled back.
    const QUuid lateId = newUuid();
    const auto late = store->create(lateId, HistoryKind::dictation);
    if (!late) {
        EXPECT_EQ(*store->count(HistoryFilter::everything()), *countBefore);
    }

    // An export: fails with a reason and leaves no half-written file.
    filler.fill();
    const auto exported = HistoryExport::write(documents(*store), exports, QDateTime::currentDateTime());
    ASSERT_FALSE(exported.has_value()) << "an export on a full disk reported success, "
                                       << QFileInfo(exports + QStringLiteral("/history.json")).size() << " bytes, "
                                       << freeBytes(disk) << " bytes free";
    EXPECT_FALSE(exported.error().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(exports + QStringLiteral("/history.json")));

    filler.fill();
    // A settings save: the file stays as it was, the change stays in memory and is said to be unsaved.
    // A small write is the one a buffered file would report as done while leaving the file empty.
    defaults->set(QStringLiteral("Vocabulary"), QStringList{QStringLiteral("Early"), QStringLiteral("Lost")});
    EXPECT_FALSE(defaults->lastError().isEmpty());
    {
        QFile file(settings);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), settingsBefore);
    }
    EXPECT_EQ(defaults->stringArrayValue(QStringLiteral("Vocabulary"))->size(), 2);

    filler.fill();
    // A model download: refused before it starts, with the sentence that says how much is needed.
    ModelDownload download(ModelDelivery::cloudflare);
    const std::vector<ModelFile> files{{QStringLiteral("model.safetensors"), 50'000'000, QString(64, u'0')}};
    auto preparing = download.prepare(ModelSpec::speech(), root, files, true, true, {});
    preparing.waitForFinished();
    const auto prepared = preparing.result();
    ASSERT_FALSE(prepared.has_value());
    const QString sentence = errorDescription(prepared.error(), {});
    EXPECT_TRUE(sentence.startsWith(u"The download needs ")) << sentence.toStdString();
    EXPECT_TRUE(sentence.endsWith(u" Free some space, then try again.")) << sentence.toStdString();

    // Opening the store again while the disk is full keeps it where it is.
    store.reset();
    filler.fill();
    {
        auto reopening = HistoryOpening::open(root, QDateTime::currentDateTime());
        for (const QString& name : QDir(root).entryList(QDir::Files))
            EXPECT_FALSE(name.startsWith(u"History-unreadable-")) << name.toStdString();
    }

    // Space comes back: every write goes through, and nothing earlier was lost.
    filler.free();
    opened = HistoryStore::open(root);
    ASSERT_TRUE(opened.has_value()) << opened.error().errorDescription().toStdString();
    store = std::move(*opened);
    for (int n = 0; n < 3; ++n) {
        const auto entry = store->entry(earlier[std::size_t(n)]);
        ASSERT_TRUE(entry.has_value() && *entry);
        EXPECT_EQ((*entry)->transcript(), QStringLiteral("earlier %1").arg(n));
        EXPECT_EQ((*entry)->status(), QStringLiteral("pasteSent"));
        EXPECT_EQ(test::WavProbe::read(store->audioURL(earlier[std::size_t(n)])).samples.size(), 16000u);
    }
    const auto entry = store->entry(recordingId);
    ASSERT_TRUE(entry.has_value() && *entry);
    (*entry)->setTranscript(QStringLiteral("after the disk was freed"));
    (*entry)->setState(DictationStatus::pasteSent);
    EXPECT_TRUE(store->save().has_value());
    EXPECT_TRUE(store->create(newUuid(), HistoryKind::dictation).has_value());
    EXPECT_TRUE(HistoryExport::write(documents(*store), exports, QDateTime::currentDateTime()).has_value());
    defaults->set(QStringLiteral("Vocabulary"), QStringList{QStringLiteral("Early"), QStringLiteral("Late")});
    EXPECT_TRUE(defaults->lastError().isEmpty()) << defaults->lastError().toStdString();
    defaults.reset();
    EXPECT_EQ(Defaults(settings).stringArrayValue(QStringLiteral("Vocabulary")),
              (QStringList{QStringLiteral("Early"), QStringLiteral("Late")}));
}

TEST(FullDisk, WritesOnAFullDiskFailPlainlyKeepEverythingEarlierAndRecover) {
    const test::PrivateMount disk;
    ASSERT_TRUE(disk.made());
    if (const auto reason = disk.unavailable()) GTEST_SKIP() << reason->toStdString();
    const auto outcome = disk.run(8, QStringLiteral("FullDiskChild.DISABLED_FillsItsOwnFileSystem"), diskVariable);
    EXPECT_EQ(outcome.exitCode, 0) << outcome.output.toStdString();
    EXPECT_TRUE(outcome.output.contains(u"[  PASSED  ] 1 test")) << outcome.output.toStdString();
}

}  // namespace
}  // namespace quillora
