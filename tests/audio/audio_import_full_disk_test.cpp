#include "audio/audio_import.h"
#include "support/media_tools.h"
#include "support/private_mount.h"
#include "support/temp_folder.h"
#include "wav_bytes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace quillora;

namespace {

constexpr auto diskVariable = "QUILLORA_IMPORT_DISK";

// The child, on a file system of 4 MB of its own: a result that won't fit is refused up front
// when the file tells its length and stopped while written when it doesn't, with the sentence of
// a full disk rather than of an unreadable file; what fits still imports.
TEST(AudioImportFullDiskChild, DISABLED_RefusesOrStopsWhatWouldNotFit) {
    const QString disk = qEnvironmentVariable(diskVariable);
    if (disk.isEmpty()) GTEST_SKIP() << "run by AudioImportFullDisk only";
    test::TempFolder sources;
    const QString claimed = sources.filePath("claimed.wav");
    QFile file(claimed);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // 150 s at 1 kHz: 300 KB here, 4.8 MB converted.
    file.write(test::wavBytes(1000, 1, 150'000));
    file.close();
    // Written to a pipe, Matroska has no length to tell: five minutes, 9.6 MB converted.
    const QString untold = sources.filePath("untold.mka");
    ASSERT_TRUE(
        test::runTool(QStringLiteral("sh"), {"-c",
                                             "ffmpeg -nostdin -loglevel error -f lavfi -i "
                                             "sine=frequency=440:duration=300:sample_rate=16000 -c:a flac -threads 1 "
                                             "-f matroska pipe:1 > \"$0\"",
                                             untold}));
    const QString fits = sources.filePath("fits.wav");
    QFile small(fits);
    ASSERT_TRUE(small.open(QIODevice::WriteOnly));
    small.write(test::wavBytes(16000, 1, 16000 * 10));
    small.close();

    for (const QString& source : {claimed, untold}) {
        SCOPED_TRACE(source.toStdString());
        const QString destination = disk + QStringLiteral("/imported.wav");
        const auto result = AudioImport::convertNow(source, destination);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind(), AudioImportError::Kind::notEnoughSpace);
        const QString sentence = result.error().errorDescription();
        EXPECT_TRUE(sentence.startsWith(u"The import needs ")) << sentence.toStdString();
        EXPECT_TRUE(sentence.endsWith(u" Free some space, then try again.")) << sentence.toStdString();
        EXPECT_FALSE(QFileInfo::exists(destination));
        EXPECT_TRUE(QDir(disk).entryList(QDir::Files).isEmpty());
    }
    const auto imported = AudioImport::convertNow(fits, disk + QStringLiteral("/fits.wav"));
    ASSERT_TRUE(imported) << imported.error().errorDescription().toStdString();
    EXPECT_DOUBLE_EQ(*imported, 10.0);
}

TEST(AudioImportFullDisk, AResultTooLargeForTheDiskSaysSoAndLeavesNothing) {
    const test::PrivateMount disk;
    ASSERT_TRUE(disk.made());
    if (const auto reason = disk.unavailable()) GTEST_SKIP() << reason->toStdString();
    const auto outcome =
        disk.run(4, QStringLiteral("AudioImportFullDiskChild.DISABLED_RefusesOrStopsWhatWouldNotFit"), diskVariable);
    EXPECT_EQ(outcome.exitCode, 0) << outcome.output.toStdString();
    EXPECT_TRUE(outcome.output.contains(u"[  PASSED  ] 1 test")) << outcome.output.toStdString();
}

}  // namespace
