#include "app/controller/media_import.h"

#include "action_fixtures.h"
#include "app/intents/single_instance.h"
#include "foundation/uuid_text.h"
#include "kit/history/history_test_support.h"
#include "support/media_tools.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QThreadPool>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

namespace quillora {
namespace {

// The media every import test reads, made once with espeak-ng and ffmpeg.
class MediaImportTest : public test::ActionFixture {
protected:
    static void SetUpTestSuite() {
        s_media = new test::TempFolder;
        s_ready = makeMedia();
    }
    static void TearDownTestSuite() {
        delete s_media;
        s_media = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(s_ready) << "could not make the media files"; }

    static QString media(const QString& name) { return s_media->filePath(name); }
    static QUrl url(const QString& name) { return QUrl::fromLocalFile(media(name)); }

    static bool makeMedia() {
        using test::ffmpeg;
        if (::mkfifo(QFile::encodeName(media("pipe.mp3")).constData(), 0600) != 0) return false;
        const QString speech = media("speech.wav");
        bool ok = test::runTool("espeak-ng", {"-w", speech, "Please transcribe this imported file for me."});
        ok = ok && ffmpeg({"-i", speech, "-c:a", "libmp3lame", media("speech.mp3")});
        ok = ok && ffmpeg({"-i", speech, "-c:a", "aac", media("speech.m4a")});
        ok = ok && ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10", "-i", speech, "-c:v", "mpeg4", "-c:a",
                           "aac", "-shortest", media("interview.mov")});
        ok = ok && ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=1", "-c:v", "mpeg4",
                           media("silent.mp4")});
        ok = ok && ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=16000", "-af", "atrim=end_sample=1600",
                           media("clip.wav")});
        // 194,000 samples at 16 kHz: exactly 12.125 s.
        ok = ok && ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=16000", "-af",
                           "atrim=end_sample=194000", media("exact.wav")});
        test::writeFile(media("notes.mp3"), "These are notes, not sound.\n");
        test::writeFile(media("notes.txt"), "These are notes, not sound.\n");
        return ok && QDir().mkpath(media("folder.mp3"));
    }

    std::unique_ptr<MediaImport> make(HistoryModel* model = nullptr) {
        MediaImport::Parts parts;
        parts.history = model ? model : history.get();
        parts.recordings = recordings.get();
        parts.transcriptions = queue.get();
        parts.events = log.get();
        parts.panels = &panels;
        parts.openRecording = [this](const QUuid& id) { opened << id; };
        parts.newID = [this] { return nextIDs.isEmpty() ? QUuid::createUuid() : nextIDs.takeFirst(); };
        auto made = std::make_unique<MediaImport>(std::move(parts));
        QObject::connect(made.get(), &MediaImport::importingChanged, made.get(),
                         [this, import = made.get()] { counts << import->importing(); });
        return made;
    }
    // Imports and waits until the batch has ended.
    void import(MediaImport& importer, const QList<QUrl>& urls) {
        importer.importFiles(urls);
        ASSERT_TRUE(eventually([&] { return importer.importing() == 0; }, 60000));
    }
    [[nodiscard]] std::vector<HistoryEntryPtr> storedRecordings() const {
        HistoryFilter filter;
        filter.kind = HistoryKind::recording;
        return history->store()->entries(100, QString(), filter, 0).value();
    }

    QList<QUuid> opened;
    QList<QUuid> nextIDs;
    QList<int> counts;

    static inline test::TempFolder* s_media = nullptr;
    static inline bool s_ready = false;
};

TEST_F(MediaImportTest, OnlyAudioAndVideoFilesAreTaken) {
    struct Case {
        QUrl url;
        bool media;
    };
    for (const Case& c : {Case{url("speech.mp3"), true}, Case{url("speech.m4a"), true},
                          Case{url("interview.mov"), true}, Case{url("silent.mp4"), true}, Case{url("clip.wav"), true},
                          Case{url("notes.mp3"), true}, Case{url("notes.txt"), false}, Case{url("folder.mp3"), false},
                          Case{QUrl::fromLocalFile(media("speech")), false},
                          Case{QUrl(QStringLiteral("https://example.com/talk.mp3")), false},
                          Case{QUrl::fromLocalFile(media("file.unknownextension")), false},
                          // Given to FFmpeg, these paths would be addresses, other files or a pipe.
                          Case{QUrl(QStringLiteral("file:http://127.0.0.1:9/talk.mp3")), false},
                          Case{QUrl(QStringLiteral("file:relative.wav")), false},
                          Case{QUrl(QStringLiteral("file://otherhost") + media("speech.mp3")), false},
                          Case{QUrl::fromLocalFile("concat:" + media("speech.mp3") + "|" + media("clip.wav")), false},
                          Case{QUrl::fromLocalFile(media("pipe.mp3")), false}})
        EXPECT_EQ(MediaImport::isMedia(c.url), c.media) << c.url.toString().toStdString();
}

TEST_F(MediaImportTest, ADropOfTextAndAnMp3ImportsOnlyTheMp3) {
    auto importer = make();
    import(*importer, {url("notes.txt"), url("speech.mp3")});
    EXPECT_EQ(counts, (QList<int>{1, 0}));
    const auto entries = storedRecordings();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries.front()->importedName(), QStringLiteral("speech.mp3"));
    EXPECT_TRUE(importer->importError().isEmpty());
}

TEST_F(MediaImportTest, AMovieBecomesAQueuedRecordingWithItsAudioBesideTheOthers) {
    auto importer = make();
    import(*importer, {url("interview.mov")});
    const auto entries = storedRecordings();
    ASSERT_EQ(entries.size(), 1u);
    const HistoryEntryPtr& entry = entries.front();
    EXPECT_EQ(entry->title(), QStringLiteral("interview"));
    EXPECT_EQ(entry->importedName(), QStringLiteral("interview.mov"));
    EXPECT_EQ(entry->recordingSource(), RecordingSource::file);
    EXPECT_EQ(entry->state(), DictationStatus::queued);
    EXPECT_GT(entry->duration(), 1.0);
    EXPECT_EQ(audioFiles(), QStringList{uuidText(entry->id()) + ".wav"});
    EXPECT_EQ(history->storageBytes(), QFileInfo(history->store()->audioURL(entry->id())).size());
    EXPECT_EQ(recordings->entries().size(), 1u);
    EXPECT_EQ(opened, QList<QUuid>{entry->id()});
    const auto events = this->events("import");
    ASSERT_EQ(events.size(), 1);
    EXPECT_EQ(events.front().value("outcome").toString(), QStringLiteral("queued"));
    EXPECT_DOUBLE_EQ(events.front().value("audioSeconds").toDouble(), MediaImport::roundedSeconds(entry->duration()));
}

TEST_F(MediaImportTest, AFailedFirstFileIsReportedAndTheSecondOpensTheRecordings) {
    auto importer = make();
    import(*importer, {url("notes.mp3"), url("speech.m4a"), url("speech.mp3")});
    EXPECT_TRUE(
        importer->importError().startsWith(QStringLiteral("Couldn’t import notes.mp3: This file couldn’t be read. ")))
        << importer->importError().toStdString();
    const auto entries = storedRecordings();
    ASSERT_EQ(entries.size(), 2u);
    const auto m4a = std::find_if(entries.begin(), entries.end(),
                                  [](const auto& e) { return e->importedName() == QStringLiteral("speech.m4a"); });
    ASSERT_NE(m4a, entries.end());
    EXPECT_EQ(opened, QList<QUuid>{(*m4a)->id()});
    // After each of the two imported files, and once at the end.
    EXPECT_EQ(resumes, 3);
    EXPECT_EQ(counts, (QList<int>{3, 2, 1, 0}));
    const auto events = this->events("import");
    ASSERT_EQ(events.size(), 3);
    EXPECT_EQ(events[0].value("outcome").toString(), QStringLiteral("failed"));
    EXPECT_TRUE(events[0].value("error").toString().startsWith(QStringLiteral("This file couldn’t be read. ")));
}

TEST_F(MediaImportTest, EveryFailureOfABatchStaysInTheMessage) {
    auto importer = make();
    import(*importer, {url("notes.mp3"), url("speech.mp3"), url("clip.wav")});
    const QStringList lines = importer->importError().split(u'\n');
    ASSERT_EQ(lines.size(), 2) << importer->importError().toStdString();
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("Couldn’t import notes.mp3: This file couldn’t be read. ")));
    EXPECT_EQ(lines[1], QStringLiteral("Couldn’t import clip.wav: This file is too short to transcribe."));
    importer->setImportError(QString());
    import(*importer, {url("clip.wav")});
    EXPECT_EQ(importer->importError(),
              QStringLiteral("Couldn’t import clip.wav: This file is too short to transcribe."));
}

// A launch's file whose name is not UTF-8 is imported by its bytes; a named file that isn't there,
// or is no file, is told by name instead of being dropped unseen.
TEST_F(MediaImportTest, AFileNameThatIsNotUtf8ImportsAndOneThatCannotBeOpenedIsNamed) {
    const QByteArray folder = QFile::encodeName(s_media->path());
    const std::filesystem::path strange((folder + "/caf\xe9.mp3").constData());
    std::filesystem::copy_file(QFile::encodeName(media("speech.mp3")).constData(), strange,
                               std::filesystem::copy_options::overwrite_existing);
    const QStringList launched = SingleInstance::launchUrls(QList<QByteArray>{"caf\xe9.mp3", "missing.mp3"}, folder);
    ASSERT_EQ(launched.size(), 2);
    auto importer = make();
    import(*importer, {QUrl(launched[0]), QUrl(launched[1]), url("folder.mp3")});
    std::filesystem::remove(strange);

    const auto entries = storedRecordings();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_GT(entries.front()->duration(), 1.0);
    EXPECT_EQ(entries.front()->importedName(), QStringLiteral("caf\uFFFD.mp3"));
    EXPECT_EQ(importer->importError(),
              QStringLiteral("Couldn’t import missing.mp3: This file couldn’t be read. No such file or directory.\n"
                             "Couldn’t import folder.mp3: This file couldn’t be read. It isn’t a regular file."));
    const auto events = this->events("import");
    ASSERT_EQ(events.size(), 3);
    EXPECT_EQ(events[0].value("outcome").toString(), QStringLiteral("failed"));
    EXPECT_EQ(events[2].value("outcome").toString(), QStringLiteral("queued"));
}

// An import cut off by the application's end leaves neither entry nor file; the next start says
// which file it was, in the message and the event log.
TEST_F(MediaImportTest, AnImportCutOffByTheEndIsToldAtTheNextStart) {
    auto importer = make();
    importer->importFiles({url("interview.mov")});
    importer.reset();
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    // A file of the user's that only looks like a note, as a linked "Audio" folder may hold.
    const QString theirs = QDir(history->store()->audioDirectory()).filePath(QStringLiteral("Lecture.import"));
    test::writeFile(theirs, "notes");

    auto next = make();
    EXPECT_EQ(next->importError(), QStringLiteral("The import of interview.mov was interrupted."));
    const auto events = this->events("import");
    ASSERT_EQ(events.size(), 1);
    EXPECT_EQ(events.front().value("outcome").toString(), QStringLiteral("failed"));
    EXPECT_EQ(events.front().value("error").toString(), QStringLiteral("The import of interview.mov was interrupted."));
    EXPECT_EQ(audioFiles(), QStringList{QStringLiteral("Lecture.import")});
    EXPECT_TRUE(storedRecordings().empty());
    // Told once.
    EXPECT_TRUE(make()->importError().isEmpty());
}

TEST_F(MediaImportTest, FilesThatCannotBecomeRecordingsLeaveNoEntryAndNoFile) {
    struct Case {
        const char* file;
        QString message;
    };
    for (const Case& c : {Case{"clip.wav", "Couldn’t import clip.wav: This file is too short to transcribe."},
                          Case{"silent.mp4", "Couldn’t import silent.mp4: This file has no audio track."}}) {
        SCOPED_TRACE(c.file);
        auto importer = make();
        import(*importer, {url(c.file)});
        EXPECT_EQ(importer->importError(), c.message);
        EXPECT_TRUE(storedRecordings().empty());
        EXPECT_TRUE(audioFiles().isEmpty());
        EXPECT_TRUE(opened.isEmpty());
    }
    const auto events = this->events("import");
    ASSERT_EQ(events.size(), 2);
    EXPECT_EQ(events[0].value("error").toString(), QStringLiteral("This file is too short to transcribe."));
}

TEST_F(MediaImportTest, TheEventRoundsTheDurationHalfAwayFromZero) {
    auto importer = make();
    import(*importer, {url("exact.wav")});
    const auto entries = storedRecordings();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_DOUBLE_EQ(entries.front()->duration(), 12.125);
    log->flush();
    EXPECT_TRUE(test::readFile(log->file()).contains("\"audioSeconds\":12.13,"))
        << test::readFile(log->file()).toStdString();
    EXPECT_DOUBLE_EQ(MediaImport::roundedSeconds(-0.125), -0.13);
    EXPECT_DOUBLE_EQ(MediaImport::roundedSeconds(0.004), 0);
}

TEST_F(MediaImportTest, AReadOnlyAudioFolderFailsTheImportAndLeavesNothing) {
    if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
    auto importer = make();
    const QString audio = history->store()->audioDirectory();
    QFile::setPermissions(audio, QFile::ReadOwner | QFile::ExeOwner);
    import(*importer, {url("speech.mp3")});
    QFile::setPermissions(audio, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    EXPECT_TRUE(importer->importError().startsWith(QStringLiteral("Couldn’t import speech.mp3: ")));
    EXPECT_TRUE(storedRecordings().empty());
    EXPECT_TRUE(audioFiles().isEmpty());
    ASSERT_EQ(events("import").size(), 1);
    EXPECT_EQ(events("import").front().value("outcome").toString(), QStringLiteral("failed"));
}

TEST_F(MediaImportTest, AFailedMoveDeletesTheNewEntryAgain) {
    auto importer = make();
    const QUuid id = QUuid::createUuid();
    nextIDs << id;
    // A file in the way of the final one: moving never replaces a file.
    test::writeFile(history->store()->audioURL(id), "in the way");
    import(*importer, {url("speech.mp3")});
    EXPECT_TRUE(importer->importError().startsWith(QStringLiteral("Couldn’t import speech.mp3: ")));
    EXPECT_FALSE(*history->store()->entry(id));
    EXPECT_FALSE(QFileInfo::exists(history->store()->audioURL(id) + QStringLiteral(".part")));
    EXPECT_TRUE(opened.isEmpty());
}

TEST_F(MediaImportTest, AFailedSaveAfterTheMoveRemovesTheEntryAndItsFile) {
    auto importer = make();
    const QUuid id = QUuid::createUuid();
    nextIDs << id;
    failWhen(QStringLiteral("noQueued"), QStringLiteral("BEFORE UPDATE ON HistoryEntry WHEN NEW.status = 'queued'"));
    import(*importer, {url("speech.mp3")});
    EXPECT_TRUE(importer->importError().startsWith(QStringLiteral("Couldn’t import speech.mp3: ")));
    EXPECT_TRUE(importer->importError().contains(QStringLiteral("disk I/O error")));
    EXPECT_FALSE(*history->store()->entry(id));
    EXPECT_TRUE(audioFiles().isEmpty());
    // The next unrelated save writes nothing of the failed import.
    add(HistoryKind::dictation, QStringLiteral("Later"));
    EXPECT_FALSE(*history->store()->entry(id));
    EXPECT_EQ(events("import").front().value("outcome").toString(), QStringLiteral("failed"));
}

// A dictation under way has changes a full disk kept from being saved when an import fails to keep
// its entry: undoing the import leaves them, and the next save that goes through writes them.
TEST_F(MediaImportTest, AFailedImportUndoesOnlyItsOwnChanges) {
    const QString storeFile = QDir(root.path()).filePath(QStringLiteral("History.store"));
    const auto drop = [&](const QString& trigger) {
        test::withDatabase(storeFile,
                           [&](QSqlDatabase& db) { test::exec(db, QStringLiteral("DROP TRIGGER ") + trigger); });
    };
    const struct {
        const char* name;
        std::function<void(const QUuid&)> failure;
    } cases[] = {
        // The dictation's change is part of the transaction that fails.
        {"the entry can't be created", [](const QUuid&) {}},
        {"the move fails", [this](const QUuid& id) { test::writeFile(history->store()->audioURL(id), "in the way"); }},
        {"the save after the move fails",
         [this](const QUuid&) {
             failWhen(QStringLiteral("noQueued"),
                      QStringLiteral("BEFORE UPDATE ON HistoryEntry WHEN NEW.status = 'queued'"));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto importer = make();
        const auto dictation = add(HistoryKind::dictation, QString());
        const bool atCreate = std::string_view(c.name) == "the entry can't be created";
        failWhen(QStringLiteral("fullDisk"),
                 QStringLiteral("BEFORE UPDATE ON HistoryEntry WHEN OLD.id = '%1'").arg(uuidText(dictation->id())));
        dictation->setApp(QStringLiteral("org.example.Editor"));
        dictation->setLanguage(QStringLiteral("de"));
        ASSERT_FALSE(history->store()->save());
        if (!atCreate) drop(QStringLiteral("fullDisk"));
        const QUuid id = QUuid::createUuid();
        nextIDs << id;
        c.failure(id);
        import(*importer, {url("speech.mp3")});
        EXPECT_TRUE(importer->importError().startsWith(QStringLiteral("Couldn’t import speech.mp3: ")));
        EXPECT_FALSE(*history->store()->entry(id));
        EXPECT_FALSE(QFileInfo::exists(history->store()->audioURL(id) + QStringLiteral(".part")));
        if (atCreate) drop(QStringLiteral("fullDisk"));
        EXPECT_EQ(dictation->app(), QStringLiteral("org.example.Editor"));
        EXPECT_EQ(dictation->language(), QStringLiteral("de"));
        ASSERT_TRUE(history->store()->save());
        EXPECT_EQ(test::column(storeFile, uuidText(dictation->id()), QStringLiteral("app")).toString(),
                  QStringLiteral("org.example.Editor"));
        EXPECT_EQ(test::column(storeFile, uuidText(dictation->id()), QStringLiteral("languageCode")).toString(),
                  QStringLiteral("de"));
        EXPECT_FALSE(test::column(storeFile, uuidText(id), QStringLiteral("id")).isValid());
        QFile::remove(history->store()->audioURL(id));
        importer->setImportError(QString());
    }
}

TEST_F(MediaImportTest, WithoutAStoreChoosingFilesChangesNothingAndShowsNothing) {
    test::TempFolder broken;
    test::writeFile(broken.filePath("blocked"), "not a folder");
    HistoryModel closed(broken.filePath("blocked"));
    ASSERT_FALSE(closed.store());
    auto importer = make(&closed);
    panels.openAnswers.push_back(QList<QUrl>{url("speech.mp3")});
    importer->chooseFilesToImport();
    EXPECT_TRUE(counts.isEmpty());
    EXPECT_TRUE(importer->importError().isEmpty());
    EXPECT_EQ(resumes, 0);
}

TEST_F(MediaImportTest, TheOpenPanelAsksForAudioOrVideoAndACancelImportsNothing) {
    auto importer = make();
    panels.openAnswers.push_back(std::nullopt);
    importer->chooseFilesToImport();
    ASSERT_EQ(panels.opens.size(), 1u);
    const OpenPanelRequest& request = panels.opens.front();
    EXPECT_TRUE(request.chooseFiles);
    EXPECT_FALSE(request.chooseFolders);
    EXPECT_TRUE(request.multiple);
    EXPECT_EQ(request.contentTypes, (QStringList{"audio/*", "video/*"}));
    EXPECT_EQ(request.message, QStringLiteral("Choose audio or video files to transcribe."));
    EXPECT_TRUE(counts.isEmpty());

    panels.openAnswers.push_back(QList<QUrl>{url("speech.m4a")});
    importer->chooseFilesToImport();
    ASSERT_TRUE(eventually([&] { return counts == QList<int>{1, 0}; }, 60000));
    EXPECT_EQ(storedRecordings().size(), 1u);
}

}  // namespace
}  // namespace quillora
