#include "audio/recording_format.h"
#include "foundation/defaults.h"
#include "foundation/diagnostics.h"
#include "foundation/event_log.h"
#include "history_test_support.h"
#include "kit/history/history_export.h"
#include "kit/history/history_store.h"
#include "kit/models/model_spec.h"
#include "support/log_capture.h"
#include "support/temp_folder.h"
#include "support/umask_guard.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>

#include <gtest/gtest.h>

#include <array>

namespace quillora {
namespace {

int mode(const QString& path) { return test::modeOf(QFile::encodeName(path).constData()); }

// Every folder and file at and below `root` that isn't the owner's only, as "path mode".
QStringList notPrivate(const QString& root) {
    QStringList open;
    const auto check = [&](const QString& path) {
        const QFileInfo info(path);
        if (info.isSymLink()) return;
        const int wanted = info.isDir() ? 0700 : 0600;
        if (mode(path) != wanted)
            open << QStringLiteral("%1 %2").arg(QDir(root).relativeFilePath(path)).arg(mode(path), 0, 8);
    };
    check(root);
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) check(it.next());
    return open;
}

void writeRecording(const QString& path) {
    auto file = RecordingFile::create(path);
    ASSERT_TRUE(file.has_value()) << file.error().toStdString();
    const std::array<short, 1600> samples{};
    ASSERT_TRUE(file->write(std::span<const short>(samples)).has_value());
}

class DataRootUnderUmask : public ::testing::TestWithParam<mode_t> {};

TEST_P(DataRootUnderUmask, EverythingTheApplicationWritesThereIsTheOwnersOnly) {
    test::TempFolder home;
    const QString root = home.filePath(QStringLiteral("share/Quillora"));
    const QString settings = home.filePath(QStringLiteral("config/Quillora/Defaults.json"));
    const QString exports = home.filePath(QStringLiteral("Documents"));
    const mode_t mask = GetParam();
    {
        const test::UmaskGuard guard(mask);
        auto store = HistoryStore::open(root);
        ASSERT_TRUE(store.has_value()) << store.error().errorDescription().toStdString();
        const QUuid id = QUuid::createUuid();
        auto entry = (*store)->create(id, HistoryKind::dictation);
        ASSERT_TRUE(entry.has_value());
        writeRecording((*store)->audioURL(id));
        ASSERT_TRUE(QFileInfo::exists((*store)->audioURL(id)));
        (*entry)->setTranscript(QStringLiteral("nobody else reads this"));
        ASSERT_TRUE((*store)->save().has_value());

        EventLog log(QDir(root).filePath(QStringLiteral("Logs")), Diagnostics::subsystem());
        log.record(QStringLiteral("dictation"));
        log.beginWork({{QStringLiteral("id"), JsonValue(QStringLiteral("x"))}});
        log.flush();
        ASSERT_TRUE(ModelSpec::modelsFolder(root).has_value());
        Defaults(settings).set(QStringLiteral("Vocabulary"), QStringList{QStringLiteral("Quillora")});

        // While the store is open, so its "-wal" and "-shm" files are there too.
        for (const char* name : {"History.store", "History.store-wal", "History.store-shm", "Logs/events.jsonl",
                                 "Logs/in-progress.json", "Models"})
            EXPECT_TRUE(QFileInfo::exists(QDir(root).filePath(QLatin1String(name)))) << name;
        EXPECT_EQ(notPrivate(root), QStringList());

        // Exports go where the user chose, with the user's own umask.
        ASSERT_TRUE(QDir().mkpath(exports));
        TranscriptExport::Document document = TranscriptExport::Document::of(**entry);
        ASSERT_TRUE(HistoryExport::write({document}, exports, QDateTime::currentDateTime()).has_value());
    }
    EXPECT_EQ(notPrivate(root), QStringList());
    EXPECT_EQ(mode(settings), 0600);
    EXPECT_EQ(mode(QFileInfo(settings).absolutePath()), 0700);
    EXPECT_EQ(mode(QDir(exports).filePath(QStringLiteral("history.json"))), int(0666 & ~mask));
}

INSTANTIATE_TEST_SUITE_P(Masks, DataRootUnderUmask, ::testing::Values(mode_t(0), mode_t(002), mode_t(022)));

TEST(DataRootPrivacy, ARootOthersCanReadIsTightenedAtTheNextOpeningAndLoggedOnce) {
    test::TempFolder home;
    const QString root = home.filePath(QStringLiteral("Quillora"));
    {
        // What an earlier build left under the common umask: an older store, recordings and logs.
        const test::UmaskGuard guard(022);
        ASSERT_TRUE(QDir().mkpath(QDir(root).filePath(QStringLiteral("Audio"))));
        test::writeStore(QDir(root).filePath(QStringLiteral("History.store")), HistorySchema::v2(),
                         {{{QStringLiteral("id"), QStringLiteral("11111111-2222-3333-4444-555555555555")},
                           {QStringLiteral("timestamp"), 1'700'000'000.0},
                           {QStringLiteral("duration"), 2.5},
                           {QStringLiteral("transcript"), QStringLiteral("Hallo")},
                           {QStringLiteral("status"), QStringLiteral("pasteSent")},
                           {QStringLiteral("detail"), QStringLiteral("")}}});
        test::writeFile(QDir(root).filePath(QStringLiteral("Audio/11111111-2222-3333-4444-555555555555.wav")), "RIFF");
        test::writeFile(QDir(root).filePath(QStringLiteral("Logs/events.jsonl")), "{}\n");
        for (const QString& name : {QString(), QStringLiteral("Audio"), QStringLiteral("Logs")})
            ASSERT_EQ(mode(QDir(root).filePath(name)), 0755);
        ASSERT_EQ(mode(QDir(root).filePath(QStringLiteral("History.store"))), 0644);
    }
    const QString tightenedLine = QStringLiteral("Made 6 files and folders of the data folder private");
    {
        test::LogCapture log(Diagnostics::history().categoryName());
        auto store = HistoryStore::open(root);
        ASSERT_TRUE(store.has_value()) << store.error().errorDescription().toStdString();
        // The migration's copy of the old store is as private as the store.
        ASSERT_TRUE(QFileInfo::exists(QDir(root).filePath(QStringLiteral("History-before-3.0.0.store"))));
        EXPECT_EQ(notPrivate(root), QStringList());
        QStringList lines;
        for (const auto& message : log.messages()) lines << message.text;
        EXPECT_EQ(lines.count(tightenedLine), 1) << lines.join(u'\n').toStdString();
    }
    test::LogCapture log(Diagnostics::history().categoryName());
    ASSERT_TRUE(HistoryStore::open(root).has_value());
    for (const auto& message : log.messages())
        EXPECT_FALSE(message.text.startsWith(u"Made ")) << message.text.toStdString();
}

}  // namespace
}  // namespace quillora
