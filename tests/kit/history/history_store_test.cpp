#include "kit/history/history_store.h"

#include "foundation/uuid_text.h"
#include "history_test_support.h"
#include "support/temp_folder.h"

#include <QDir>
#include <QFileInfo>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillora {
namespace {

using test::TempFolder;

class HistoryStoreTest : public ::testing::Test {
protected:
    void SetUp() override { reopen(); }
    void reopen() {
        store.reset();
        auto opened = HistoryStore::open(folder.path());
        ASSERT_TRUE(opened.has_value()) << opened.error().errorDescription().toStdString();
        store = std::move(*opened);
    }
    HistoryEntryPtr add(HistoryKind kind, const QString& status, const QString& transcript, qint64 msAgo) {
        auto entry = store->create(QUuid::createUuid(), kind);
        EXPECT_TRUE(entry.has_value());
        (*entry)->setStatus(status);
        (*entry)->setTranscript(transcript);
        (*entry)->setTimestamp(QDateTime::fromMSecsSinceEpoch(1'700'000'000'000 - msAgo));
        EXPECT_TRUE(store->save().has_value());
        return *entry;
    }
    QString storeFile() const { return folder.filePath(QStringLiteral("History.store")); }

    TempFolder folder;
    std::unique_ptr<HistoryStore> store;
};

TEST_F(HistoryStoreTest, OpeningAnEmptyRootMakesTheFoldersAndAWalStore) {
    EXPECT_TRUE(QFileInfo(folder.filePath(QStringLiteral("Audio"))).isDir());
    EXPECT_TRUE(QFileInfo::exists(storeFile()));
    EXPECT_TRUE(QFileInfo::exists(storeFile() + QStringLiteral("-wal")));
    EXPECT_FALSE(QFileInfo::exists(folder.filePath(QStringLiteral("History-before-3.0.0.store"))));
    store.reset();
    test::withDatabase(storeFile(), [](QSqlDatabase& db) {
        QSqlQuery query(db);
        ASSERT_TRUE(query.exec(QStringLiteral("PRAGMA journal_mode")) && query.next());
        EXPECT_EQ(query.value(0).toString(), QStringLiteral("wal"));
    });
}

TEST_F(HistoryStoreTest, CreateSavesARecordingEntryThatSurvivesReopening) {
    const QUuid id = QUuid::createUuid();
    auto created = store->create(id, HistoryKind::recording);
    ASSERT_TRUE(created.has_value());
    EXPECT_EQ((*created)->status(), QStringLiteral("recording"));
    created->reset();
    reopen();
    auto read = store->entry(id);
    ASSERT_TRUE(read.has_value() && *read);
    EXPECT_EQ((*read)->kind(), QStringLiteral("recording"));
    // Reopening found it still recording, as after a crash: it waits for the transcription queue.
    EXPECT_EQ((*read)->status(), QStringLiteral("queued"));
    EXPECT_EQ((*read)->transcript(), QString());
    EXPECT_EQ((*read)->duration(), 0.0);
    auto missing = store->entry(QUuid::createUuid());
    ASSERT_TRUE(missing.has_value());
    EXPECT_EQ(*missing, nullptr);
}

TEST_F(HistoryStoreTest, KeepsNullAndEmptyApartThroughTheFile) {
    auto entry = add(HistoryKind::dictation, QStringLiteral("pasteSent"), QString(), 0);
    entry->setProject(QStringLiteral(""));
    entry->setApp(std::nullopt);
    entry->setSituation(QByteArray(""));
    entry->setContextIDs(std::vector{QUuid::createUuid()});
    entry->setProjectChosen(false);
    ASSERT_TRUE(store->save().has_value());
    const QUuid id = entry->id();
    entry.reset();
    reopen();
    auto read = *store->entry(id);
    EXPECT_EQ(read->project(), QStringLiteral(""));
    EXPECT_EQ(read->app(), std::nullopt);
    EXPECT_EQ(read->situation(), QByteArray(""));
    EXPECT_EQ(read->feedback(), std::nullopt);
    EXPECT_EQ(read->transcript(), QString());
    EXPECT_EQ(read->projectChosen(), false);
    EXPECT_EQ(read->contextIDs()->size(), 1u);
    EXPECT_EQ(test::column(storeFile(), uuidText(id), QStringLiteral("app")).isNull(), true);
    EXPECT_EQ(test::column(storeFile(), uuidText(id), QStringLiteral("project")).isNull(), false);
}

TEST_F(HistoryStoreTest, ANonFiniteDurationDoesNotFailTheSave) {
    auto entry = add(HistoryKind::recording, QStringLiteral("transcribing"), QStringLiteral("a"), 0);
    entry->setDuration(std::numeric_limits<double>::quiet_NaN());
    entry->setProcessingSeconds(std::numeric_limits<double>::quiet_NaN());
    entry->setTranscript(QStringLiteral("kept words"));
    ASSERT_TRUE(store->save().has_value());
    EXPECT_EQ(entry->duration(), 0.0);
    EXPECT_EQ(entry->processingSeconds(), std::nullopt);
    EXPECT_EQ(test::column(storeFile(), uuidText(entry->id()), QStringLiteral("transcript")).toString(),
              QStringLiteral("kept words"));
}

TEST_F(HistoryStoreTest, OneLiveObjectPerRowAndOneRowPerId) {
    auto entry = add(HistoryKind::dictation, QStringLiteral("pasteSent"), QStringLiteral("a"), 0);
    auto again = *store->entry(entry->id());
    EXPECT_EQ(entry.get(), again.get());
    // A second entry saved under the same id replaces the row instead of adding one.
    auto twin = std::make_shared<HistoryEntry>(entry->id(), QDateTime::currentDateTime(), 2.0, QStringLiteral("b"),
                                               QStringLiteral("copied"), QString());
    store->context().insert(twin);
    ASSERT_TRUE(store->save().has_value());
    EXPECT_EQ(*store->count(HistoryFilter::everything()), 1);
    EXPECT_EQ((*store->entry(entry->id()))->transcript(), QStringLiteral("b"));
}

TEST_F(HistoryStoreTest, RollbackDiscardsEveryPendingChange) {
    auto entry = add(HistoryKind::dictation, QStringLiteral("pasteSent"), QStringLiteral("kept"), 0);
    entry->setTranscript(QStringLiteral("changed"));
    auto fresh = std::make_shared<HistoryEntry>(QUuid::createUuid(), QDateTime::currentDateTime(), 0, QString(),
                                                QStringLiteral("recording"), QString());
    store->context().insert(fresh);
    store->context().remove(entry);
    EXPECT_TRUE(store->context().hasChanges());
    store->context().rollback();
    EXPECT_FALSE(store->context().hasChanges());
    EXPECT_EQ(entry->transcript(), QStringLiteral("kept"));
    ASSERT_TRUE(store->save().has_value());
    EXPECT_EQ(*store->count(HistoryFilter::everything()), 1);
}

TEST_F(HistoryStoreTest, ADeletedRowIsNeverBroughtBackByAHolder) {
    auto entry = add(HistoryKind::dictation, QStringLiteral("pasteSent"), QStringLiteral("gone"), 0);
    ASSERT_TRUE(store->remove(entry).has_value());
    EXPECT_TRUE(entry->isDeleted());
    entry->setTranscript(QStringLiteral("late write"));
    ASSERT_TRUE(store->save().has_value());
    EXPECT_EQ(*store->count(HistoryFilter::everything()), 0);

    // A row removed behind the context's back is not resurrected by a later change either.
    auto other = add(HistoryKind::dictation, QStringLiteral("pasteSent"), QStringLiteral("x"), 0);
    test::withDatabase(storeFile(),
                       [](QSqlDatabase& db) { test::exec(db, QStringLiteral("DELETE FROM HistoryEntry")); });
    other->setTranscript(QStringLiteral("y"));
    ASSERT_TRUE(store->save().has_value());
    EXPECT_TRUE(other->isDeleted());
    EXPECT_EQ(*store->count(HistoryFilter::everything()), 0);
}

TEST_F(HistoryStoreTest, PagesNewestFirstWithoutOverlap) {
    for (int i = 0; i < 250; ++i) add(HistoryKind::dictation, QStringLiteral("pasteSent"), QString::number(i), i / 2);
    std::vector<QUuid> seen;
    for (int offset : {0, 100, 200}) {
        auto page = store->entries(100, QString(), HistoryFilter::all(), offset);
        ASSERT_TRUE(page.has_value());
        for (const auto& entry : *page) seen.push_back(entry->id());
    }
    ASSERT_EQ(seen.size(), 250u);
    for (std::size_t i = 1; i < seen.size(); ++i) {
        const auto a = (*store->entry(seen[i - 1]))->timestamp(), b = (*store->entry(seen[i]))->timestamp();
        EXPECT_GE(a, b);
        if (a == b) {
            EXPECT_GT(uuidText(seen[i - 1]), uuidText(seen[i])) << "ties break by id";
        }
    }
    EXPECT_EQ(std::set(seen.begin(), seen.end()).size(), 250u);
    EXPECT_EQ(store->entries(0, QString(), HistoryFilter::all(), -5)->size(), 1u);
    EXPECT_EQ(store->entries(0, QString(), HistoryFilter::all(), -5)->front()->id(), seen.front());
}

TEST_F(HistoryStoreTest, FiltersAndSearchesThroughTheStore) {
    auto cafe =
        add(HistoryKind::dictation, QStringLiteral("failed"), QStringLiteral("Meeting at the CAFÉ with Müller"), 1);
    auto cleaned = add(HistoryKind::dictation, QStringLiteral("pasteSent"), QString(), 2);
    cleaned->setCleanedTranscript(QStringLiteral("straße ahead"));
    cleaned->setProject(QStringLiteral(""));
    auto recording = add(HistoryKind::recording, QStringLiteral("queued"), QStringLiteral("a b"), 3);
    recording->setProject(QStringLiteral("Atlas"));
    ASSERT_TRUE(store->save().has_value());

    using P = HistoryFilter::Project;
    const auto find = [&](const QString& search, const HistoryFilter& filter) {
        std::set<QUuid> ids;
        const auto page = store->entries(100, search, filter, 0);
        EXPECT_TRUE(page.has_value());
        for (const auto& entry : page.value()) ids.insert(entry->id());
        return ids;
    };
    struct Case {
        const char* search;
        HistoryFilter filter;
        std::set<QUuid> expected;
    };
    const auto S = [](std::set<DictationStatus> s) { return std::optional(std::move(s)); };
    const Case cases[] = {
        {"muller", HistoryFilter::everything(), {cafe->id()}},
        {"cafe", HistoryFilter::all(), {cafe->id()}},
        {"STRASSE", HistoryFilter::everything(), {cleaned->id()}},
        {" ", HistoryFilter::everything(), {cafe->id(), cleaned->id(), recording->id()}},
        {"", HistoryFilter::all(), {cafe->id(), cleaned->id()}},
        {"", HistoryFilter::attention(), {cafe->id()}},
        {"", {true, P::any(), std::nullopt, S({DictationStatus::failed, DictationStatus::pasteSent})}, {cafe->id()}},
        {"", {true, P::any(), std::nullopt, S({DictationStatus::pasteSent})}, {}},
        {"", {false, P::any(), std::nullopt, S({})}, {}},
        {"", {false, P::unassigned(), std::nullopt, std::nullopt}, {cafe->id()}},
        {"", {false, P::named(QStringLiteral("")), std::nullopt, std::nullopt}, {cleaned->id()}},
        {"", {false, P::named(QStringLiteral("Atlas")), HistoryKind::recording, std::nullopt}, {recording->id()}},
        {"x'; DROP TABLE HistoryEntry; --", HistoryFilter::everything(), {}},
    };
    for (const auto& c : cases) EXPECT_EQ(find(QString::fromUtf8(c.search), c.filter), c.expected) << c.search;
    EXPECT_EQ(*store->count(HistoryFilter::everything()), 3);
    EXPECT_EQ(*store->count(HistoryFilter::withText()), 1);
    EXPECT_EQ((*store->latestTranscribed())->id(), cleaned->id());
}

TEST_F(HistoryStoreTest, DeletesInTwoPhasesAndMeasuresRecordings) {
    auto entry = add(HistoryKind::dictation, QStringLiteral("pasteSent"), QStringLiteral("a"), 0);
    test::writeFile(store->audioURL(entry->id()), QByteArray(100, 'x'));
    test::writeFile(QDir(store->audioDirectory()).filePath(QStringLiteral("notes.txt")), QByteArray(5, 'y'));
    EXPECT_TRUE(store->hasAudio(entry->id()));
    EXPECT_EQ(*store->storageBytes(), 100);
    ASSERT_TRUE(store->remove(entry).has_value());
    EXPECT_FALSE(store->hasAudio(entry->id()));
    EXPECT_EQ(*store->count(HistoryFilter::everything()), 0);

    // A recording that can't be removed keeps its row in "deleting" for the next opening.
    auto stuck = add(HistoryKind::dictation, QStringLiteral("pasteSent"), QStringLiteral("b"), 0);
    QDir().mkpath(store->audioURL(stuck->id()) + QStringLiteral("/inside"));
    EXPECT_FALSE(store->remove(stuck).has_value());
    EXPECT_EQ(test::column(storeFile(), uuidText(stuck->id()), QStringLiteral("status")).toString(),
              QStringLiteral("deleting"));
}

TEST_F(HistoryStoreTest, ClearRemovesRowsRecordingsAndKeptCopiesButNotOtherFiles) {
    for (int i = 0; i < 3; ++i) {
        auto entry = add(HistoryKind::dictation, QStringLiteral("pasteSent"), QStringLiteral("a"), i);
        test::writeFile(store->audioURL(entry->id()), QByteArray("RIFF"));
    }
    for (const char* name : {"History-before-3.0.0.store", "History-before-3.0.0.store-wal",
                             "History-unreadable-2026-01-01T000000.store", "Other.txt"})
        test::writeFile(folder.filePath(QLatin1String(name)), "x");
    test::writeFile(QDir(store->audioDirectory()).filePath(QStringLiteral("keep.part")), "x");
    ASSERT_TRUE(store->clear().has_value());
    EXPECT_EQ(*store->count(HistoryFilter::everything()), 0);
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files, QDir::Name),
              (QStringList{QStringLiteral("History.store"), QStringLiteral("History.store-shm"),
                           QStringLiteral("History.store-wal"), QStringLiteral("Other.txt")}));
    EXPECT_EQ(QDir(store->audioDirectory()).entryList(QDir::Files), QStringList{QStringLiteral("keep.part")});
}

// The user's own recordings beside the store's, in the data root's "Audio" folder or in a folder of
// theirs that "Audio" links to: clearing and measuring touch only files named as the store names them.
TEST(HistoryStoreClearing, OnlyRecordingsNamedByAnEntryIdAreDeletedAndCounted) {
    const QStringList theirs{QStringLiteral("Interview.wav"), QStringLiteral(".voice memo.wav"),
                             QStringLiteral("take.WAV"), QStringLiteral("Song.wav.part"), QStringLiteral("F00D.wav")};
    const struct {
        const char* name;
        bool linked;
    } cases[] = {{"a folder in the data root", false}, {"a linked folder", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder root, elsewhere;
        const QString audio = c.linked ? elsewhere.filePath(QStringLiteral("My recordings")) : root.filePath("Audio");
        if (c.linked) {
            ASSERT_TRUE(QDir().mkpath(audio));
            ASSERT_TRUE(QFile::link(audio, root.filePath(QStringLiteral("Audio"))));
        }
        for (const QString& name : theirs) test::writeFile(QDir(audio).filePath(name), QByteArray(1000, 'u'));
        auto opened = HistoryStore::open(root.path());
        ASSERT_TRUE(opened.has_value()) << opened.error().errorDescription().toStdString();
        auto& store = **opened;
        qint64 ours = 0;
        for (int n = 1; n <= 2; ++n) {
            auto entry = store.create(QUuid::createUuid(), HistoryKind::recording);
            ASSERT_TRUE(entry.has_value());
            test::writeFile(store.audioURL((*entry)->id()), QByteArray(10 * n, 'r'));
            ours += 10 * n;
        }
        // A recording whose row is gone is still the store's.
        test::writeFile(QDir(audio).filePath(uuidText(QUuid::createUuid()) + QStringLiteral(".wav")), "RIFF");
        ours += 4;
        EXPECT_EQ(*store.storageBytes(), ours);

        ASSERT_TRUE(store.clear().has_value());
        EXPECT_EQ(*store.count(HistoryFilter::everything()), 0);
        QStringList left = QDir(audio).entryList(QDir::Files | QDir::Hidden, QDir::Name);
        QStringList expected = theirs;
        expected.sort();
        EXPECT_EQ(left, expected);
        for (const QString& name : theirs) EXPECT_EQ(QFileInfo(QDir(audio).filePath(name)).size(), 1000);
        EXPECT_EQ(*store.storageBytes(), 0);
    }
}

TEST_F(HistoryStoreTest, ClearKeepsTheRowsOfRecordingsItCannotDelete) {
    auto kept = add(HistoryKind::dictation, QStringLiteral("pasteSent"), QStringLiteral("a"), 0);
    auto gone = add(HistoryKind::dictation, QStringLiteral("pasteSent"), QStringLiteral("b"), 1);
    QDir().mkpath(store->audioURL(kept->id()) + QStringLiteral("/inside"));
    test::writeFile(store->audioURL(gone->id()), "RIFF");
    auto cleared = store->clear();
    ASSERT_FALSE(cleared.has_value());
    EXPECT_EQ(cleared.error().code, HistoryError::Code::recordingsKept);
    EXPECT_EQ(cleared.error().count, 1);
    EXPECT_EQ(*store->count(HistoryFilter::everything()), 1);
    EXPECT_EQ(test::column(storeFile(), uuidText(kept->id()), QStringLiteral("status")).toString(),
              QStringLiteral("deleting"));
    EXPECT_EQ(HistoryError::recordingsKept(1).errorDescription().left(36),
              QStringLiteral("1 recording couldn’t be deleted, so "));
    EXPECT_TRUE(HistoryError::recordingsKept(3).errorDescription().startsWith(u"3 recordings couldn’t be deleted"));
}

TEST(StorageClearing, OnlyAFailingStoreReadsAsADeletionFailure) {
    EXPECT_EQ(clearingMessage({}), std::nullopt);
    EXPECT_EQ(clearingMessage(std::unexpected(HistoryError::recordingsKept(3))),
              HistoryError::recordingsKept(3).errorDescription());
    EXPECT_EQ(clearingMessage(std::unexpected(HistoryError::files("The disk is full."))),
              "Deletion failed: The disk is full.");
}

namespace {

// Makes `file` impossible to remove until the guard goes: immutable for a privileged user, a
// read-only folder around it otherwise.
class Undeletable {
public:
    explicit Undeletable(const QString& file) : m_file(file), m_folder(QFileInfo(file).absolutePath()) {
        if (::geteuid() == 0) {
            const int descriptor = ::open(QFile::encodeName(file).constData(), O_RDONLY);
            int flags = 0;
            if (descriptor >= 0 && ::ioctl(descriptor, FS_IOC_GETFLAGS, &flags) == 0) {
                flags |= FS_IMMUTABLE_FL;
                m_immutable = ::ioctl(descriptor, FS_IOC_SETFLAGS, &flags) == 0;
            }
            if (descriptor >= 0) ::close(descriptor);
            m_ready = m_immutable;
        } else {
            m_ready = ::chmod(QFile::encodeName(m_folder).constData(), 0500) == 0;
        }
    }
    ~Undeletable() {
        if (m_immutable) {
            const int descriptor = ::open(QFile::encodeName(m_file).constData(), O_RDONLY);
            int flags = 0;
            if (descriptor >= 0 && ::ioctl(descriptor, FS_IOC_GETFLAGS, &flags) == 0) {
                flags &= ~FS_IMMUTABLE_FL;
                (void)::ioctl(descriptor, FS_IOC_SETFLAGS, &flags);
            }
            if (descriptor >= 0) ::close(descriptor);
        } else {
            (void)::chmod(QFile::encodeName(m_folder).constData(), 0700);
        }
    }
    Undeletable(const Undeletable&) = delete;
    Undeletable& operator=(const Undeletable&) = delete;
    [[nodiscard]] bool ready() const { return m_ready; }

private:
    QString m_file;
    QString m_folder;
    bool m_immutable = false;
    bool m_ready = false;
};

}  // namespace

TEST_F(HistoryStoreTest, ClearTellsOfAKeptCopyItCannotDelete) {
    add(HistoryKind::dictation, QStringLiteral("pasteSent"), QStringLiteral("a"), 0);
    const QString copy = folder.filePath(QStringLiteral("History-unreadable-2026-01-01T000000.store"));
    QDir().mkpath(copy);
    test::writeFile(copy + QStringLiteral("/transcripts"), "every transcript");
    const Undeletable guard(copy + QStringLiteral("/transcripts"));
    if (!guard.ready()) GTEST_SKIP() << "this file system can't make a file undeletable";
    const auto cleared = store->clear();
    ASSERT_FALSE(cleared.has_value());
    EXPECT_EQ(cleared.error().code, HistoryError::Code::recordingsKept);
    // The copy is no recording, and no dictation was kept for it.
    EXPECT_EQ(cleared.error().count, 0);
    EXPECT_EQ(cleared.error().copies, 1);
    EXPECT_EQ(
        cleared.error().errorDescription(),
        QStringLiteral("1 kept copy of your history couldn’t be deleted, so its dictations stay on this computer."));
    EXPECT_EQ(*store->count(HistoryFilter::everything()), 0);
}

TEST_F(HistoryStoreTest, ClearRemovesALinkedKeptCopyWithoutFollowingIt) {
    TempFolder outside;
    test::writeFile(outside.filePath(QStringLiteral("precious.txt")), "not History's");
    for (const char* name : {"History-before-3.0.0.store", "History-unreadable-2026-01-01T000000.store"}) {
        const QString link = folder.filePath(QLatin1String(name));
        ASSERT_TRUE(QFile::link(outside.path(), link)) << name;
    }
    ASSERT_TRUE(QFile::link(outside.filePath(QStringLiteral("precious.txt")),
                            folder.filePath(QStringLiteral("History-before-3.0.0.store-wal"))));
    ASSERT_TRUE(store->clear().has_value());
    EXPECT_EQ(test::readFile(outside.filePath(QStringLiteral("precious.txt"))), QByteArray("not History's"));
    for (const char* name :
         {"History-before-3.0.0.store", "History-unreadable-2026-01-01T000000.store", "History-before-3.0.0.store-wal"})
        EXPECT_FALSE(QFileInfo(folder.filePath(QLatin1String(name))).isSymLink()) << name;
}

TEST_F(HistoryStoreTest, ForgetsSituationsAndEdits) {
    auto both = add(HistoryKind::dictation, QStringLiteral("pasteSent"), QStringLiteral("a"), 0);
    both->record({Feedback::Signal::edited, QStringLiteral("a"), QStringLiteral("b"), 1});
    both->record({Feedback::Signal::chosenByHand, QStringLiteral("x"), QStringLiteral("y"), 2});
    auto onlyEdit = add(HistoryKind::recording, QStringLiteral("pasteSent"), QStringLiteral("a"), 1);
    onlyEdit->record({Feedback::Signal::edited, QStringLiteral("a"), QStringLiteral("b"), 1});
    auto plain = add(HistoryKind::dictation, QStringLiteral("pasteSent"), QStringLiteral("a"), 2);
    plain->setSituation(QByteArray("{}"));
    ASSERT_TRUE(store->save().has_value());

    auto edited = store->edited();
    ASSERT_TRUE(edited.has_value());
    ASSERT_EQ(edited->size(), 2u);
    EXPECT_EQ(edited->front()->id(), both->id());

    EXPECT_EQ(*store->forgetEdits(), 2);
    EXPECT_EQ(both->feedbackRecords().size(), 1u);
    EXPECT_EQ(onlyEdit->feedback(), std::nullopt);
    EXPECT_EQ(*store->forgetSituations(), 2);
    EXPECT_EQ(*store->forgetSituations(), 0);
    reopen();
    EXPECT_EQ((*store->entry(plain->id()))->situation(), std::nullopt);
}

}  // namespace
}  // namespace quillora
