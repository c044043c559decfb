#include "foundation/uuid_text.h"
#include "history_test_support.h"
#include "kit/history/history_store.h"
#include "support/temp_folder.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

namespace quillora {
namespace {

using test::TempFolder;

const QString idA = QStringLiteral("11111111-2222-3333-4444-555555555555");
const QString idB = QStringLiteral("AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE");

std::map<QString, QVariant> row(const QString& id, std::map<QString, QVariant> extra = {}) {
    std::map<QString, QVariant> values{{QStringLiteral("id"), id},
                                       {QStringLiteral("timestamp"), 1'700'000'000.0},
                                       {QStringLiteral("duration"), 2.5},
                                       {QStringLiteral("transcript"), QStringLiteral("Hallo")},
                                       {QStringLiteral("status"), QStringLiteral("pasteSent")},
                                       {QStringLiteral("detail"), QStringLiteral("")}};
    values.merge(extra);
    return values;
}

QStringList storedVersions(const QString& path) {
    QStringList versions;
    test::withDatabase(path, [&](QSqlDatabase& db) {
        if (auto metadata = HistoryStoreFile::metadata(db)) versions = metadata->versionIdentifiers;
    });
    return versions;
}

// Overwrites the cell pointers of the entry table's page, as a torn write would: the file still opens
// and its header and schema still read.
void damageEntryTable(const QString& path) {
    qint64 page = 0;
    qint64 size = 0;
    test::withDatabase(path, [&](QSqlDatabase& db) {
        QSqlQuery query(db);
        ASSERT_TRUE(query.exec(QStringLiteral("PRAGMA page_size")) && query.next());
        size = query.value(0).toLongLong();
        ASSERT_TRUE(query.exec(QStringLiteral("SELECT rootpage FROM sqlite_master WHERE name = 'HistoryEntry'")) &&
                    query.next());
        page = query.value(0).toLongLong();
    });
    ASSERT_GT(page, 1);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.seek((page - 1) * size));
    const QByteArray header = file.read(8);
    ASSERT_EQ(header.size(), 8);
    ASSERT_EQ(quint8(header[0]), 0x0D) << "the table is no longer one leaf page";
    const int cells = (quint8(header[3]) << 8) | quint8(header[4]);
    ASSERT_GT(cells, 0);
    ASSERT_TRUE(file.seek((page - 1) * size + 8));
    ASSERT_EQ(file.write(QByteArray(2 * cells, char(0xFF))), 2 * cells);
}

class HistoryOpeningTest : public ::testing::Test {
protected:
    QString path(const QString& name) const { return folder.filePath(name); }
    QString store() const { return path(QStringLiteral("History.store")); }
    QStringList rootFiles() const { return QDir(folder.path()).entryList(QDir::Files, QDir::Name); }
    TempFolder folder;
};

TEST_F(HistoryOpeningTest, MigratesAVersionOneStoreRecodingEveryLanguage) {
    const QByteArray feedback =
        R"([{"signal":"retriedInLanguage","did":"English","wanted":"French","at":12.5},{"signal":"odd"}])";
    test::writeStore(store(), HistorySchema::v1(),
                     {row(idA, {{QStringLiteral("language"), QStringLiteral("German")},
                                {QStringLiteral("foundLanguage"), QStringLiteral("French")},
                                {QStringLiteral("feedback"), feedback},
                                {QStringLiteral("cleanupFailure"),
                                 QStringLiteral(R"({"language":"German","code":"untestedLanguage"})")},
                                {QStringLiteral("layoutFailure"), QStringLiteral("An older English sentence.")}}),
                      row(idB, {{QStringLiteral("language"), QStringLiteral("Klingon")},
                                {QStringLiteral("foundLanguage"), QStringLiteral("de")},
                                {QStringLiteral("cleanupFailure"), QStringLiteral(R"({"code":"tookTooLong"})")}})});
    {
        auto opened = HistoryStore::open(folder.path());
        ASSERT_TRUE(opened.has_value()) << opened.error().errorDescription().toStdString();
        auto a = *(*opened)->entry(QUuid::fromString(idA));
        EXPECT_EQ(a->languageCode(), QStringLiteral("de"));
        EXPECT_EQ(a->foundLanguageCode(), QStringLiteral("fr"));
        EXPECT_EQ(a->cleanupFailure(), QStringLiteral(R"({"code":"untestedLanguage","language":"de"})"));
        EXPECT_EQ(a->layoutFailure(), QStringLiteral("An older English sentence."));
        const auto records = a->feedbackRecords();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].did, QStringLiteral("en"));
        EXPECT_EQ(records[0].wanted, QStringLiteral("fr"));
        EXPECT_EQ(records[0].at, 12.5);
        EXPECT_EQ(QJsonDocument::fromJson(*a->feedback()).array().last().toObject().value(u"signal").toString(),
                  QStringLiteral("odd"));
        EXPECT_EQ(a->kind(), QStringLiteral("dictation"));
        EXPECT_EQ(a->title(), std::nullopt);
        EXPECT_EQ(a->segmentsJSON(), std::nullopt);
        EXPECT_EQ(a->transcript(), QStringLiteral("Hallo"));
        EXPECT_EQ(a->duration(), 2.5);
        auto b = *(*opened)->entry(QUuid::fromString(idB));
        EXPECT_EQ(b->languageCode(), QStringLiteral("Klingon"));
        EXPECT_EQ(b->foundLanguageCode(), QStringLiteral("de"));
        EXPECT_EQ(b->cleanupFailure(), QStringLiteral(R"({"code":"tookTooLong"})"));
    }
    EXPECT_EQ(storedVersions(store()), QStringList{QStringLiteral("3.0.0")});
    const QString copy = path(QStringLiteral("History-before-3.0.0.store"));
    EXPECT_EQ(storedVersions(copy), QStringList{QStringLiteral("1.0.0")});

    // A store already at the current version is never copied again.
    QFile::remove(copy);
    ASSERT_TRUE(HistoryStore::open(folder.path()).has_value());
    EXPECT_FALSE(QFileInfo::exists(copy));
}

QStringList historyLines;
void captureHistory(QtMsgType, const QMessageLogContext& context, const QString& message) {
    if (context.category && QByteArray(context.category).endsWith(".History")) historyLines << message;
}

TEST(HistoryMigration, LogsTheLanguageMoveOnlyForVersionOneStores) {
    struct Case {
        const HistorySchema* schema;
        bool logged;
    };
    for (const auto& c : {Case{&HistorySchema::v1(), true}, Case{&HistorySchema::v2(), false}}) {
        TempFolder root;
        test::writeStore(root.filePath(QStringLiteral("History.store")), *c.schema, {});
        historyLines.clear();
        const auto previous = qInstallMessageHandler(captureHistory);
        const bool opened = HistoryStore::open(root.path()).has_value();
        qInstallMessageHandler(previous);
        ASSERT_TRUE(opened);
        EXPECT_EQ(historyLines.contains(QStringLiteral("Moved History’s languages to codes in 0 dictations")), c.logged)
            << historyLines.join(u'|').toStdString();
        EXPECT_TRUE(
            historyLines.contains(QStringLiteral("Kept History as History-before-3.0.0.store before migrating it")));
    }
}

TEST_F(HistoryOpeningTest, MigratesAVersionTwoStoreWithoutRecodingAndKeepsAnExistingCopy) {
    test::writeStore(store(), HistorySchema::v2(),
                     {row(idA, {{QStringLiteral("languageCode"), QStringLiteral("German")},
                                {QStringLiteral("projectChosen"), true}})});
    test::writeFile(path(QStringLiteral("History-before-3.0.0.store")), "an older copy");
    auto opened = HistoryStore::open(folder.path());
    ASSERT_TRUE(opened.has_value()) << opened.error().errorDescription().toStdString();
    auto a = *(*opened)->entry(QUuid::fromString(idA));
    EXPECT_EQ(a->languageCode(), QStringLiteral("German"));
    EXPECT_EQ(a->language(), QStringLiteral("de"));
    EXPECT_EQ(a->projectChosen(), true);
    EXPECT_EQ(a->recordKind(), HistoryKind::dictation);
    EXPECT_EQ(test::readFile(path(QStringLiteral("History-before-3.0.0.store"))), QByteArray("an older copy"));
}

TEST_F(HistoryOpeningTest, TheCopyBeforeMigratingTakesTheWriteAheadLogAlong) {
    test::writeStore(store(), HistorySchema::v2(), {row(idA)});
    test::withDatabase(store(), [&](QSqlDatabase& db) {
        // The second row lives only in the write-ahead log while this connection stays open.
        test::exec(db, QStringLiteral("PRAGMA wal_autocheckpoint=0"));
        test::insertRow(db, row(idB));
        ASSERT_TRUE(QFileInfo(store() + QStringLiteral("-wal")).size() > 0);
        ASSERT_TRUE(HistoryStore::open(folder.path()).has_value());
    });
    const QString copy = path(QStringLiteral("History-before-3.0.0.store"));
    EXPECT_TRUE(QFileInfo::exists(copy + QStringLiteral("-wal")));
    EXPECT_EQ(storedVersions(copy), QStringList{QStringLiteral("2.0.0")});
    EXPECT_EQ(test::column(copy, idB, QStringLiteral("transcript")).toString(), QStringLiteral("Hallo"));
}

TEST(HistoryFilter, EqualityKeepsAnEmptySetApartFromNone) {
    using P = HistoryFilter::Project;
    EXPECT_NE((HistoryFilter{false, P::any(), std::nullopt, std::set<DictationStatus>{}}), HistoryFilter::everything());
    EXPECT_EQ((HistoryFilter{false, P::any(), HistoryKind::dictation, std::nullopt}), HistoryFilter::all());
    EXPECT_NE(P::named(QStringLiteral("")), P::unassigned());
    EXPECT_EQ(HistoryFilter::withText().states->size(), 5u);
}

TEST_F(HistoryOpeningTest, BringsAStoreFromBeforeVersionsToOneAndOn) {
    test::withDatabase(store(), [](QSqlDatabase& db) {
        test::exec(db, QStringLiteral("CREATE TABLE HistoryEntry (id TEXT NOT NULL UNIQUE, timestamp REAL NOT NULL, "
                                      "duration REAL NOT NULL, transcript TEXT NOT NULL, status TEXT NOT NULL, "
                                      "detail TEXT NOT NULL, language TEXT, leftover TEXT)"));
        ASSERT_TRUE(HistoryStoreFile::writeVersion(db, HistorySchema::v1()).has_value());
        test::insertRow(db, row(idA, {{QStringLiteral("language"), QStringLiteral("French")},
                                      {QStringLiteral("leftover"), QStringLiteral("x")}}));
    });
    auto opened = HistoryStore::open(folder.path());
    ASSERT_TRUE(opened.has_value()) << opened.error().errorDescription().toStdString();
    EXPECT_EQ((*(*opened)->entry(QUuid::fromString(idA)))->languageCode(), QStringLiteral("fr"));
    EXPECT_TRUE(QFileInfo::exists(path(QStringLiteral("History-before-3.0.0.store"))));
}

TEST_F(HistoryOpeningTest, DamagedStoresAreSetAsideWithTheirCompanions) {
    struct Case {
        const char* name;
        std::function<void(const QString&)> damage;
        bool companions = false;
    };
    const Case cases[] = {
        {"not a database", [](const QString& p) { test::writeFile(p, QByteArray(4096, 'z')); }, true},
        {"unreadable metadata",
         [](const QString& p) {
             test::writeStore(p, HistorySchema::v3(), {});
             test::withDatabase(p, [](QSqlDatabase& db) {
                 test::exec(db, QStringLiteral("UPDATE HistoryMetadata SET value = 'garbled'"));
             });
         }},
        {"unknown version",
         [](const QString& p) {
             test::writeStore(p, HistorySchema::v3(), {});
             test::withDatabase(p, [](QSqlDatabase& db) {
                 test::exec(db, QStringLiteral("UPDATE HistoryMetadata SET value = '[\"9.0.0\"]'"));
             });
         }},
        {"a damaged page of entries",
         [](const QString& p) {
             test::writeStore(p, HistorySchema::v3(), {row(idA)});
             damageEntryTable(p);
         }},
    };
    const QString stamped = QStringLiteral("History-unreadable-2026-12-14T002209.store");
    for (const auto& c : cases) {
        TempFolder root;
        const QString storePath = root.filePath(QStringLiteral("History.store"));
        c.damage(storePath);
        if (c.companions)
            for (const char* suffix : {"-wal", "-shm"}) test::writeFile(storePath + QLatin1String(suffix), "stale");
        QDir().mkpath(root.filePath(QStringLiteral("Audio")));
        test::writeFile(root.filePath(QStringLiteral("Audio/") + idB + QStringLiteral(".wav")), "RIFF");

        auto first = HistoryStore::open(root.path());
        ASSERT_FALSE(first.has_value()) << c.name;
        EXPECT_EQ(first.error().code, HistoryError::Code::unreadable) << c.name;

        const QDateTime now(QDate(2026, 12, 14), QTime(0, 22, 9));
        auto opening = HistoryOpening::open(root.path(), now);
        ASSERT_NE(opening.store, nullptr) << c.name;
        EXPECT_TRUE(opening.errorMessage.startsWith(u"Couldn’t open your dictations (")) << c.name;
        EXPECT_TRUE(
            opening.errorMessage.endsWith(u"), so Quillora kept a copy of them and started a new list. Their "
                                          u"recordings are listed again."));
        const QDir dir(root.path());
        EXPECT_TRUE(QFileInfo::exists(dir.filePath(stamped))) << c.name;
        if (c.companions) {
            EXPECT_EQ(test::readFile(dir.filePath(stamped + QStringLiteral("-wal"))), QByteArray("stale"));
            EXPECT_EQ(test::readFile(dir.filePath(stamped + QStringLiteral("-shm"))), QByteArray("stale"));
        }
        EXPECT_EQ(*opening.store->count(HistoryFilter::everything()), 1) << c.name;
        auto recovered = opening.store->entry(QUuid::fromString(idB));
        ASSERT_TRUE(recovered.has_value() && *recovered) << c.name;
        EXPECT_EQ((*recovered)->state(), DictationStatus::interrupted);
        EXPECT_EQ((*recovered)->note(), DictationNote(DictationNote::Reason::Kind::recovered));
    }
}

TEST_F(HistoryOpeningTest, DamageFoundInUseSetsTheStoreAsideAndStartsANewOne) {
    QDir().mkpath(path(QStringLiteral("Audio")));
    test::writeFile(path(QStringLiteral("Audio/") + idB + QStringLiteral(".wav")), "RIFF");
    auto opened = HistoryStore::open(folder.path());
    ASSERT_TRUE(opened.has_value());
    auto& store = **opened;
    ASSERT_TRUE(store.create(QUuid::fromString(idA), HistoryKind::dictation).has_value());
    test::exec(store.context().database(), QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
    damageEntryTable(this->store());
    const QByteArray damaged = test::readFile(this->store());
    // Forget the pages read so far, so the next read meets the file as it now is.
    test::exec(store.context().database(), QStringLiteral("PRAGMA shrink_memory"));

    const auto read = store.entries(100, QString(), HistoryFilter::everything(), 0);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().code, HistoryError::Code::startedOver);
    EXPECT_EQ(read.error().errorDescription(),
              QStringLiteral("Couldn’t open your dictations (database disk image is malformed), so Quillora kept a "
                             "copy of them and started a new list. Their recordings are listed again."));

    const QUuid fresh = QUuid::createUuid();
    ASSERT_TRUE(store.create(fresh, HistoryKind::dictation).has_value());
    const auto listed = store.entries(100, QString(), HistoryFilter::everything(), 0);
    ASSERT_TRUE(listed.has_value());
    QStringList ids;
    for (const auto& entry : *listed) ids << uuidText(entry->id());
    ids.sort();
    QStringList expected{idB, uuidText(fresh)};
    expected.sort();
    EXPECT_EQ(ids, expected);

    // The damaged file was set aside as it was found, and nothing was written to it since.
    const QStringList aside = QDir(folder.path()).entryList({QStringLiteral("History-unreadable-*.store")});
    ASSERT_EQ(aside.size(), 1) << rootFiles().join(u' ').toStdString();
    EXPECT_EQ(test::readFile(path(aside.front())), damaged);
}

TEST_F(HistoryOpeningTest, ALockedStoreIsLeftInPlace) {
    test::writeStore(store(), HistorySchema::v3(), {row(idA)});
    test::withDatabase(store(), [&](QSqlDatabase& db) {
        test::exec(db, QStringLiteral("PRAGMA locking_mode=EXCLUSIVE"));
        test::exec(db, QStringLiteral("BEGIN EXCLUSIVE"));
        test::exec(db, QStringLiteral("UPDATE HistoryEntry SET duration = 3"));

        auto opened = HistoryStore::open(folder.path());
        ASSERT_FALSE(opened.has_value());
        EXPECT_EQ(opened.error().code, HistoryError::Code::storage);
        auto opening = HistoryOpening::open(folder.path(), QDateTime::currentDateTime());
        EXPECT_EQ(opening.store, nullptr);
        EXPECT_TRUE(opening.errorMessage.startsWith(u"Couldn’t open Dictations: "));
        for (const auto& name : rootFiles())
            EXPECT_FALSE(name.startsWith(u"History-unreadable-")) << name.toStdString();
        test::exec(db, QStringLiteral("COMMIT"));
    });
    auto opened = HistoryStore::open(folder.path());
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ((*(*opened)->entry(QUuid::fromString(idA)))->duration(), 3.0);
}

TEST_F(HistoryOpeningTest, CompanionsWithoutTheirStoreAreNeverAppliedToANewOne) {
    // A write-ahead log of an earlier store, left behind when its store file went away.
    const QString other = path(QStringLiteral("other.store"));
    test::writeStore(other, HistorySchema::v3(), {row(idA)});
    test::withDatabase(other, [&](QSqlDatabase& db) {
        test::exec(db, QStringLiteral("PRAGMA wal_autocheckpoint=0"));
        test::insertRow(db, row(idB));
        ASSERT_TRUE(QFile::copy(other + QStringLiteral("-wal"), store() + QStringLiteral("-wal")));
    });
    auto opened = HistoryStore::open(folder.path());
    ASSERT_TRUE(opened.has_value()) << opened.error().errorDescription().toStdString();
    EXPECT_EQ(*(*opened)->count(HistoryFilter::everything()), 0);
    const QStringList files = rootFiles();
    EXPECT_TRUE(std::any_of(files.begin(), files.end(), [](const QString& n) {
        return n.startsWith(u"History-unreadable-") && n.endsWith(u"-wal");
    }));
}

TEST_F(HistoryOpeningTest, ARootWhereTheRecordingsFolderCantBeMadeFailsPlainly) {
    const QString root = path(QStringLiteral("file-not-folder"));
    test::writeFile(root, "x");
    auto opened = HistoryStore::open(root);
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error().code, HistoryError::Code::files);
    auto opening = HistoryOpening::open(root, QDateTime::currentDateTime());
    EXPECT_EQ(opening.store, nullptr);
    EXPECT_TRUE(opening.errorMessage.startsWith(u"Couldn’t open Dictations: "));
}

TEST_F(HistoryOpeningTest, LogsNoPathUnderTheHomeFolder) {
    const QByteArray home = qgetenv("HOME");
    qputenv("HOME", QFile::encodeName(folder.path()));
    const QString root = path(QStringLiteral("file-not-folder"));
    test::writeFile(root, "x");
    historyLines.clear();
    const auto previous = qInstallMessageHandler(captureHistory);
    const bool opened = HistoryStore::open(root).has_value();
    qInstallMessageHandler(previous);
    qputenv("HOME", home);
    ASSERT_FALSE(opened);
    ASSERT_FALSE(historyLines.isEmpty());
    for (const QString& line : historyLines) EXPECT_FALSE(line.contains(folder.path())) << line.toStdString();
    EXPECT_TRUE(historyLines.join(u'|').contains(QStringLiteral("file-not-folder/Audio")));
}

}  // namespace
}  // namespace quillora
