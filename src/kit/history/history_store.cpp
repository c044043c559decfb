#include "kit/history/history_store.h"

#include "foundation/diagnostics.h"
#include "foundation/private_files.h"
#include "foundation/uuid_text.h"
#include "kit/history/history_migration_plan.h"
#include "kit/history/history_schema.h"
#include "kit/history/history_search.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillora {

namespace {

constexpr auto storeName = "History.store";
const std::array<const char*, 2> companions{"-wal", "-shm"};

QString storePath(const QString& root) { return QDir(root).filePath(QLatin1String(storeName)); }

// History lies under the home folder, and file errors name whole paths: neither is logged.
void logHistory(const QString& line) { qCInfo(Diagnostics::history()).noquote() << Diagnostics::withoutHome(line); }
void logHistoryError(const QString& line) {
    qCCritical(Diagnostics::history()).noquote() << Diagnostics::withoutHome(line);
}

QString stamp(const QDateTime& now) { return now.toLocalTime().toString(QStringLiteral("yyyy-MM-dd'T'HHmmss")); }

// A copy is kept once per schema version, before a store the current schema can't open as it is gets
// migrated.
void keepBeforeMigrating(const QString& root) {
    const QString store = storePath(root);
    const QString copyName = QStringLiteral("History-before-%1.store").arg(HistorySchema::v3().label());
    const QDir dir(root);
    if (!QFileInfo::exists(store) || QFileInfo::exists(dir.filePath(copyName))) return;
    const auto metadata = HistoryStoreFile::metadata(store);
    if (!metadata || metadata->empty) return;
    if (HistorySchema::v3().isCompatible(metadata->columns)) return;
    for (const char* suffix : {"-wal", "-shm", ""}) {
        const QString from = store + QLatin1String(suffix);
        if (!QFileInfo::exists(from)) continue;
        QFile file(from);
        if (!file.copy(dir.filePath(copyName + QLatin1String(suffix)))) {
            logHistoryError(QStringLiteral("Couldn’t keep History before migrating it: %1").arg(file.errorString()));
            return;
        }
    }
    logHistory(QStringLiteral("Kept History as %1 before migrating it").arg(copyName));
}

// A store that calls itself 1.0.0 but matches none of the schemas predates versioning: rebuild its
// table in the 1.0.0 form, carrying every column the two share.
std::expected<void, HistoryError> bringUnversionedToV1(QSqlDatabase& db, const HistoryStoreMetadata& metadata) {
    if (metadata.versionIdentifiers != QStringList{HistorySchema::v1().label()}) return {};
    for (const auto* schema : HistorySchema::all())
        if (schema->isCompatible(metadata.columns)) return {};
    logHistory(QStringLiteral("Bringing History from before versions to 1.0.0"));
    QStringList shared;
    for (const auto& column : HistorySchema::v1().columns()) {
        const bool present = std::any_of(metadata.columns.begin(), metadata.columns.end(),
                                         [&](const auto& c) { return c.name == column.name; });
        if (present)
            shared << column.name;
        else if (!column.optional)
            return std::unexpected(
                HistoryError::damaged(QStringLiteral("The history store has no “%1” column.").arg(column.name)));
    }
    if (!db.transaction()) return std::unexpected(HistoryError::fromSql(db.lastError()));
    QSqlQuery query(db);
    const QString columns = shared.join(QStringLiteral(", "));
    const bool done =
        query.exec(QStringLiteral("ALTER TABLE HistoryEntry RENAME TO HistoryEntryBeforeVersions")) &&
        query.exec(HistorySchema::v1().createTableSql()) &&
        query.exec(
            QStringLiteral("INSERT INTO HistoryEntry (%1) SELECT %1 FROM HistoryEntryBeforeVersions ORDER BY rowid")
                .arg(columns)) &&
        query.exec(QStringLiteral("DROP TABLE HistoryEntryBeforeVersions"));
    if (!done || !db.commit()) {
        const auto error = HistoryError::fromSql(done ? db.lastError() : query.lastError());
        db.rollback();
        return std::unexpected(error);
    }
    return {};
}

// Pages read newest first; the index lets a page stop after its rows instead of sorting the whole history.
std::expected<void, HistoryError> ensureIndex(QSqlDatabase& db) {
    QSqlQuery query(db);
    if (!query.exec(QStringLiteral(
            "CREATE INDEX IF NOT EXISTS HistoryEntryNewestFirst ON HistoryEntry (timestamp DESC, id DESC)")))
        return std::unexpected(HistoryError::fromSql(query.lastError()));
    return {};
}

std::expected<void, HistoryError> createCurrent(QSqlDatabase& db) {
    if (!db.transaction()) return std::unexpected(HistoryError::fromSql(db.lastError()));
    QSqlQuery query(db);
    if (!query.exec(HistorySchema::v3().createTableSql())) {
        const auto error = HistoryError::fromSql(query.lastError());
        db.rollback();
        return std::unexpected(error);
    }
    if (auto written = HistoryStoreFile::writeVersion(db, HistorySchema::v3()); !written) {
        db.rollback();
        return written;
    }
    if (!db.commit()) return std::unexpected(HistoryError::fromSql(db.lastError()));
    return {};
}

// Damage inside the file (a torn page, flipped bytes) leaves a store that opens and then fails every
// read that meets it, while new rows would go on being written into the broken tree: look at every
// page before anything is read or written.
std::expected<void, HistoryError> checkPages(QSqlDatabase& db) {
    QSqlQuery check(db);
    check.setForwardOnly(true);
    if (!check.exec(QStringLiteral("PRAGMA quick_check")))
        return std::unexpected(HistoryError::fromSql(check.lastError()));
    if (check.next() && check.value(0).toString() == u"ok") return {};
    if (check.lastError().isValid()) return std::unexpected(HistoryError::fromSql(check.lastError()));
    return std::unexpected(HistoryError::damaged(QString::fromUtf8(sqlite3_errstr(SQLITE_CORRUPT))));
}

// Opens the store on `db` with the current schema, creating or migrating it.
std::expected<void, HistoryError> openContainer(QSqlDatabase& db) {
    QSqlQuery wal(db);
    if (!wal.exec(QStringLiteral("PRAGMA journal_mode=WAL")))
        return std::unexpected(HistoryError::fromSql(wal.lastError()));
    wal.finish();
    if (auto sound = checkPages(db); !sound) return sound;
    auto metadata = HistoryStoreFile::metadata(db);
    if (!metadata) return std::unexpected(metadata.error());
    if (metadata->empty) {
        if (auto created = createCurrent(db); !created) return created;
        return ensureIndex(db);
    }
    if (auto brought = bringUnversionedToV1(db, *metadata); !brought) return brought;
    metadata = HistoryStoreFile::metadata(db);
    if (!metadata) return std::unexpected(metadata.error());
    const HistorySchema* schema = metadata->versionIdentifiers.size() == 1
                                      ? HistorySchema::withLabel(metadata->versionIdentifiers.front())
                                      : nullptr;
    if (!schema)
        return std::unexpected(HistoryError::damaged(
            QStringLiteral("The history store was written with a version this Quillora doesn’t know.")));
    if (!schema->isCompatible(metadata->columns))
        return std::unexpected(
            HistoryError::damaged(QStringLiteral("The history store’s columns don’t match its version.")));
    if (auto migrated = HistoryMigrationPlan::migrate(db, *schema); !migrated) return migrated;
    return ensureIndex(db);
}

// Companions left without their store would be applied to a new one: keep them aside instead.
void moveOrphanedCompanions(const QString& root) {
    const QString store = storePath(root);
    if (QFileInfo::exists(store)) return;
    const QString base = QStringLiteral("History-unreadable-%1.store").arg(stamp(QDateTime::currentDateTime()));
    for (const char* suffix : companions) {
        const QString from = store + QLatin1String(suffix);
        if (!QFileInfo::exists(from)) continue;
        const QString to = QDir(root).filePath(base + QLatin1String(suffix));
        if (!QFile::rename(from, to) && !QFile::remove(from))
            logHistoryError(QStringLiteral("Couldn’t set History aside: %1").arg(QFileInfo(from).fileName()));
    }
}

// Whether a store file can be handed to SQLite. A file that isn't a database is damage, found without
// opening it: SQLite would discard a write-ahead log it can't apply, and that log may hold the last changes.
bool looksLikeDatabase(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return true;  // let SQLite report why it can't be opened
    if (file.size() == 0) return true;
    return file.read(16) == QByteArray("SQLite format 3\0", 16);
}

}  // namespace

bool HistoryStore::isRecordingName(const QString& name) {
    return name.endsWith(QLatin1String(".wav")) && isUuidText(name.chopped(4));
}

HistoryStore::HistoryStore(QString root) : m_root(std::move(root)) {}

HistoryStore::~HistoryStore() { closeConnection(); }

void HistoryStore::closeConnection() {
    if (m_connection.isEmpty()) return;
    QSqlDatabase db = m_context ? m_context->database() : QSqlDatabase::database(m_connection, false);
    m_context.reset();
    db.close();
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase(m_connection);
    m_connection.clear();
}

std::expected<void, HistoryError> HistoryStore::connect() {
    // SQLite gives its "-wal" and "-shm" files the store's mode, so a private store keeps them private.
    (void)PrivateFiles::createEmptyFile(storePath(m_root));
    m_connection = QStringLiteral("history-") + uuidText(newUuid());
    auto db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
    db.setDatabaseName(storePath(m_root));
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=1000"));
    std::expected<void, HistoryError> opened;
    if (!db.open())
        opened = std::unexpected(HistoryError::fromSql(db.lastError()));
    else if (!HistorySearch::install(db))
        opened = std::unexpected(
            HistoryError{HistoryError::Code::storage, QStringLiteral("The history search couldn’t be set up."), 0});
    else
        opened = openContainer(db);
    m_context = std::make_unique<HistoryContext>(db);
    return opened;
}

HistoryError HistoryStore::startOver(const HistoryError& damage) {
    const QString reason = damage.errorDescription();
    logHistoryError(QStringLiteral("History is damaged, so nothing more is written to it: %1").arg(reason));
    closeConnection();
    const auto aside = setAside(m_root, QDateTime::currentDateTime());
    std::expected<void, HistoryError> reopened = aside ? connect() : std::unexpected(aside.error());
    if (reopened) {
        recover(false);
        return {HistoryError::Code::startedOver, startedOverMessage(reason), 0};
    }
    // The damaged file, or the new one that failed, is left as it is: nothing reaches either.
    closeConnection();
    m_context = std::make_unique<HistoryContext>(QSqlDatabase());
    m_unavailable = true;
    return {HistoryError::Code::startedOver, unavailableMessage(reason), 0};
}

QString HistoryStore::startedOverMessage(const QString& reason) {
    return QStringLiteral("Couldn’t open your dictations (") + reason +
           QStringLiteral(
               "), so Quillora kept a copy of them and started a new list. Their recordings are "
               "listed again.");
}

QString HistoryStore::unavailableMessage(const QString& reason) {
    return QStringLiteral("Couldn’t open Dictations: ") + reason;
}

void HistoryStore::logFailure(const QString& operation, const HistoryError& error) {
    logHistoryError(QStringLiteral("Couldn’t %1: %2").arg(operation, error.errorDescription()));
}

QString HistoryStore::audioDirectory() const { return QDir(m_root).filePath(QStringLiteral("Audio")); }

std::expected<std::unique_ptr<HistoryStore>, HistoryError> HistoryStore::open(const QString& root) {
    const QString audio = QDir(root).filePath(QStringLiteral("Audio"));
    // Other users of this computer must read no recording or transcript, whatever the umask was when
    // an earlier run or version made them.
    if (const int tightened = PrivateFiles::tighten(root); tightened > 0)
        logHistory(QStringLiteral("Made %1 files and folders of the data folder private").arg(tightened));
    if (!PrivateFiles::makeFolder(audio)) {
        const auto error = HistoryError::files(QStringLiteral("The folder “%1” couldn’t be created.").arg(audio));
        logHistoryError(QStringLiteral("Couldn’t make History’s folder: %1").arg(error.errorDescription()));
        return std::unexpected(error);
    }
    moveOrphanedCompanions(root);
    if (!looksLikeDatabase(storePath(root))) {
        const QString reason = QStringLiteral("The file “History.store” isn’t a history store.");
        logHistoryError(QStringLiteral("History couldn’t be opened: %1").arg(reason));
        return std::unexpected(HistoryError{HistoryError::Code::unreadable, reason, 0});
    }
    keepBeforeMigrating(root);

    auto store = std::unique_ptr<HistoryStore>(new HistoryStore(root));
    const auto opened = store->connect();
    if (!opened) {
        logHistoryError(QStringLiteral("History couldn’t be opened: %1").arg(opened.error().errorDescription()));
        // Only damage makes a store unreadable; a busy or full disk leaves a healthy store where it is.
        if (opened.error().isDamage())
            return std::unexpected(HistoryError{HistoryError::Code::unreadable, opened.error().message, 0});
        return std::unexpected(opened.error());
    }
    store->recover();
    return store;
}

std::expected<QString, HistoryError> HistoryStore::setAside(const QString& root, const QDateTime& now) {
    const QString base = QStringLiteral("History-unreadable-") + stamp(now);
    const QString store = storePath(root);
    for (const char* suffix : {"", "-wal", "-shm"}) {
        const QString from = store + QLatin1String(suffix);
        if (!QFileInfo::exists(from)) continue;
        QFile file(from);
        if (!file.rename(QDir(root).filePath(base + QStringLiteral(".store") + QLatin1String(suffix)))) {
            const auto error = HistoryError::files(file.errorString());
            logHistoryError(QStringLiteral("Couldn’t set History aside: %1").arg(error.errorDescription()));
            return std::unexpected(error);
        }
    }
    logHistory(QStringLiteral("Set History aside as %1.store").arg(base));
    return base + QStringLiteral(".store");
}

std::expected<HistoryEntryPtr, HistoryError> HistoryStore::create(const QUuid& id, HistoryKind kind) {
    return guarded(QStringLiteral("add a dictation"), [&]() -> std::expected<HistoryEntryPtr, HistoryError> {
        auto entry = std::make_shared<HistoryEntry>(id, QDateTime::currentDateTime(), 0.0, QString(),
                                                    QStringLiteral("recording"), QString());
        entry->setRecordKind(kind);
        m_context->insert(entry);
        if (auto saved = m_context->save(); !saved) {
            // Only the new entry goes: other unsaved work stays for the next save.
            m_context->revert(entry);
            return std::unexpected(saved.error());
        }
        return entry;
    });
}

std::expected<void, HistoryError> HistoryStore::save() {
    return guarded(QStringLiteral("save Dictations"), [&] { return m_context->save(); });
}

std::expected<std::vector<HistoryEntryPtr>, HistoryError> HistoryStore::entries(int limit, const QString& search,
                                                                                const HistoryFilter& filter,
                                                                                int offset) {
    return guarded(QStringLiteral("read Dictations"), [&] {
        return m_context->fetch({filter.predicate(search), true, std::max(limit, 1), std::max(offset, 0)});
    });
}

std::expected<int, HistoryError> HistoryStore::count(const HistoryFilter& filter) {
    return guarded(QStringLiteral("count Dictations"), [&] { return m_context->count(filter.predicate(QString())); });
}

std::expected<HistoryEntryPtr, HistoryError> HistoryStore::entry(const QUuid& id) {
    return guarded(QStringLiteral("read a dictation"), [&]() -> std::expected<HistoryEntryPtr, HistoryError> {
        auto found = m_context->fetch({{QStringLiteral("id = ?"), {uuidText(id)}}, true, 1, 0});
        if (!found) return std::unexpected(found.error());
        return found->empty() ? nullptr : found->front();
    });
}

std::expected<HistoryEntryPtr, HistoryError> HistoryStore::latestTranscribed() {
    return guarded(QStringLiteral("read Dictations"), [&]() -> std::expected<HistoryEntryPtr, HistoryError> {
        auto found = m_context->fetch({HistoryFilter::withText().predicate(QString()), true, 1, 0});
        if (!found) return std::unexpected(found.error());
        return found->empty() ? nullptr : found->front();
    });
}

std::expected<void, HistoryError> HistoryStore::deleteInTwoPhases(const HistoryEntryPtr& entry) {
    entry->setState(DictationStatus::deleting);
    if (auto saved = m_context->save(); !saved) return saved;
    const QString audio = audioURL(entry->id());
    if (QFileInfo::exists(audio)) {
        QFile file(audio);
        if (!file.remove()) return std::unexpected(HistoryError::files(file.errorString()));
    }
    m_context->remove(entry);
    return m_context->save();
}

std::expected<void, HistoryError> HistoryStore::remove(const HistoryEntryPtr& entry) {
    return guarded(QStringLiteral("delete a dictation"), [&] { return deleteInTwoPhases(entry); });
}

bool HistoryStore::hasAudio(const QUuid& id) const { return QFileInfo::exists(audioURL(id)); }

QString HistoryStore::audioURL(const QUuid& id) const {
    return QDir(audioDirectory()).filePath(uuidText(id) + QStringLiteral(".wav"));
}

std::expected<int, HistoryError> HistoryStore::forgetSituations() {
    if (m_unavailable) return std::unexpected(HistoryError::unavailable());
    auto rows = checked(
        m_context->fetch({{QStringLiteral("situation IS NOT NULL OR feedback IS NOT NULL"), {}}, false, {}, 0}));
    if (!rows) return std::unexpected(rows.error());
    for (const auto& entry : *rows) {
        entry->setSituation(std::nullopt);
        entry->setFeedback(std::nullopt);
    }
    if (!rows->empty())
        if (auto saved = save(); !saved) return std::unexpected(saved.error());
    return static_cast<int>(rows->size());
}

std::expected<int, HistoryError> HistoryStore::forgetEdits() {
    if (m_unavailable) return std::unexpected(HistoryError::unavailable());
    auto rows = checked(m_context->fetch({{QStringLiteral("feedback IS NOT NULL"), {}}, false, {}, 0}));
    if (!rows) return std::unexpected(rows.error());
    int changed = 0;
    for (const auto& entry : *rows) {
        const auto records = entry->feedbackRecords();
        std::vector<Feedback> kept;
        for (const auto& record : records)
            if (record.signal != Feedback::Signal::edited) kept.push_back(record);
        if (kept.size() == records.size()) continue;
        entry->setFeedbackRecords(kept);
        ++changed;
    }
    if (changed > 0)
        if (auto saved = save(); !saved) return std::unexpected(saved.error());
    return changed;
}

std::expected<void, HistoryError> HistoryStore::clear() {
    return guarded(QStringLiteral("delete every dictation"), [&]() -> std::expected<void, HistoryError> {
        auto rows = m_context->fetch({{}, false, {}, 0});
        if (!rows) return std::unexpected(rows.error());
        for (const auto& entry : *rows) entry->setState(DictationStatus::deleting);
        if (auto saved = m_context->save(); !saved) return saved;

        const QDir audio(audioDirectory());
        if (!audio.exists())
            return std::unexpected(HistoryError::files(QStringLiteral("The recordings folder can’t be listed.")));
        int kept = 0;
        // Every entry named as a recording counts, so one that can't be removed is never silently kept.
        for (const auto& info :
             audio.entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)) {
            if (!HistoryStore::isRecordingName(info.fileName())) continue;
            QFile file(info.filePath());
            if (!file.remove()) {
                ++kept;
                logHistoryError(
                    QStringLiteral("Couldn’t delete the recording %1: %2").arg(info.fileName(), file.errorString()));
            }
        }
        for (const auto& entry : *rows)
            if (!hasAudio(entry->id())) m_context->remove(entry);
        if (auto saved = m_context->save(); !saved) return saved;

        const QDir root(m_root);
        int copies = 0;
        for (const auto& name : root.entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden)) {
            if (!name.startsWith(u"History-before-") && !name.startsWith(u"History-unreadable-")) continue;
            const QString path = root.filePath(name);
            // A link is removed itself: following it would empty a folder outside History.
            struct stat entry {};
            const QByteArray local = QFile::encodeName(path);
            const bool isFolder = ::lstat(local.constData(), &entry) == 0 && S_ISDIR(entry.st_mode);
            const bool removed = isFolder ? QDir(path).removeRecursively() : ::unlink(local.constData()) == 0;
            // A kept copy holds every transcript, so one left behind is told, in its own words.
            if (!removed) {
                ++copies;
                logHistoryError(QStringLiteral("Couldn’t delete the kept copy %1: %2")
                                    .arg(name, QStringLiteral("The file couldn’t be removed.")));
            }
        }
        if (kept > 0 || copies > 0) return std::unexpected(HistoryError::recordingsKept(kept, copies));
        return {};
    });
}

std::expected<qint64, HistoryError> HistoryStore::storageBytes() {
    return logged(QStringLiteral("measure the recordings"), [&]() -> std::expected<qint64, HistoryError> {
        const QDir audio(audioDirectory());
        if (!audio.exists())
            return std::unexpected(HistoryError::files(QStringLiteral("The recordings folder can’t be listed.")));
        qint64 total = 0;
        for (const auto& info : audio.entryInfoList(QDir::Files | QDir::Hidden | QDir::System))
            if (HistoryStore::isRecordingName(info.fileName()) && !info.isSymLink()) total += info.size();
        return total;
    });
}

std::expected<std::vector<HistoryEntryPtr>, HistoryError> HistoryStore::edited() {
    return guarded(QStringLiteral("read Dictations"),
                   [&]() -> std::expected<std::vector<HistoryEntryPtr>, HistoryError> {
                       auto rows = m_context->fetch({{QStringLiteral("feedback IS NOT NULL"), {}}, true, {}, 0});
                       if (!rows) return std::unexpected(rows.error());
                       std::vector<HistoryEntryPtr> kept;
                       for (const auto& entry : *rows) {
                           const auto records = entry->feedbackRecords();
                           if (std::any_of(records.begin(), records.end(),
                                           [](const auto& r) { return r.signal == Feedback::Signal::edited; }))
                               kept.push_back(entry);
                       }
                       return kept;
                   });
}

HistoryOpening HistoryOpening::open(const QString& root, const QDateTime& now) {
    auto first = HistoryStore::open(root);
    if (first) return {std::move(*first), {}};
    const QString reason = first.error().errorDescription();
    if (first.error().code == HistoryError::Code::unreadable) {
        if (HistoryStore::setAside(root, now)) {
            if (auto fresh = HistoryStore::open(root))
                return {std::move(*fresh), HistoryStore::startedOverMessage(reason)};
        }
    }
    return {nullptr, HistoryStore::unavailableMessage(reason)};
}

}  // namespace quillora
