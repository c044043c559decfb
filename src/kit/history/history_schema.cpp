#include "kit/history/history_schema.h"

#include "foundation/json_writer.h"
#include "foundation/uuid_text.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSqlError>
#include <QSqlQuery>

namespace quillora {

namespace {

std::vector<HistoryColumnSpec> sharedColumns(bool codes) {
    const auto text = [](const char* name, bool optional = true) {
        return HistoryColumnSpec{QString::fromLatin1(name), QStringLiteral("TEXT"), optional, std::nullopt};
    };
    const auto real = [](const char* name, bool optional = true) {
        return HistoryColumnSpec{QString::fromLatin1(name), QStringLiteral("REAL"), optional, std::nullopt};
    };
    const auto flag = [](const char* name) {
        return HistoryColumnSpec{QString::fromLatin1(name), QStringLiteral("BOOLEAN"), true, std::nullopt};
    };
    const auto blob = [](const char* name) {
        return HistoryColumnSpec{QString::fromLatin1(name), QStringLiteral("BLOB"), true, std::nullopt};
    };
    return {
        text("id", false),
        real("timestamp", false),
        real("duration", false),
        text("transcript", false),
        text("originalTranscript"),
        text("cleanedTranscript"),
        text("cleanup"),
        text("cleanupFailure"),
        text("layoutFailure"),
        text("status", false),
        text("detail", false),
        real("processingSeconds"),
        text("app"),
        text("project"),
        flag("projectChosen"),
        text("writing"),
        text("writingSource"),
        text("chat"),
        text("contextIDs"),
        blob("situation"),
        text(codes ? "foundLanguageCode" : "foundLanguage"),
        text("foundLanguageSource"),
        text("settingsSummary"),
        blob("feedback"),
        flag("readNearbyText"),
        text(codes ? "languageCode" : "language"),
    };
}

std::vector<HistoryColumnSpec> currentColumns() {
    auto columns = sharedColumns(true);
    columns.push_back({QStringLiteral("kind"), QStringLiteral("TEXT"), false, QStringLiteral("'dictation'")});
    columns.push_back({QStringLiteral("title"), QStringLiteral("TEXT"), true, std::nullopt});
    columns.push_back({QStringLiteral("source"), QStringLiteral("TEXT"), true, std::nullopt});
    columns.push_back({QStringLiteral("importedName"), QStringLiteral("TEXT"), true, std::nullopt});
    columns.push_back({QStringLiteral("segmentsJSON"), QStringLiteral("BLOB"), true, std::nullopt});
    return columns;
}

}  // namespace

const HistorySchema& HistorySchema::v1() {
    static const HistorySchema schema(1, sharedColumns(false));
    return schema;
}

const HistorySchema& HistorySchema::v2() {
    static const HistorySchema schema(2, sharedColumns(true));
    return schema;
}

const HistorySchema& HistorySchema::v3() {
    static const HistorySchema schema(3, currentColumns());
    return schema;
}

const std::vector<const HistorySchema*>& HistorySchema::all() {
    static const std::vector<const HistorySchema*> schemas{&v1(), &v2(), &v3()};
    return schemas;
}

const HistorySchema* HistorySchema::withLabel(const QString& label) {
    for (const auto* schema : all())
        if (schema->label() == label) return schema;
    return nullptr;
}

const HistoryColumnSpec* HistorySchema::column(const QString& name) const {
    for (const auto& column : m_columns)
        if (column.name == name) return &column;
    return nullptr;
}

QString HistorySchema::createTableSql() const {
    QStringList definitions;
    for (const auto& column : m_columns) {
        QString definition = column.name + u' ' + column.type;
        if (!column.optional) definition += QStringLiteral(" NOT NULL");
        if (column.name == u"id") definition += QStringLiteral(" UNIQUE");
        if (column.defaultValue) definition += QStringLiteral(" DEFAULT ") + *column.defaultValue;
        definitions << definition;
    }
    return QStringLiteral("CREATE TABLE %1 (%2)").arg(QLatin1String(table), definitions.join(QStringLiteral(", ")));
}

namespace HistoryStoreFile {

std::expected<std::vector<HistoryColumnSpec>, HistoryError> columns(QSqlDatabase& db) {
    QSqlQuery query(db);
    if (!query.exec(QStringLiteral("PRAGMA table_info(%1)").arg(QLatin1String(HistorySchema::table))))
        return std::unexpected(HistoryError::fromSql(query.lastError()));
    std::vector<HistoryColumnSpec> list;
    while (query.next()) {
        std::optional<QString> defaultValue;
        if (!query.isNull(4)) defaultValue = query.value(4).toString();
        list.push_back({query.value(1).toString(), query.value(2).toString().toUpper(), query.value(3).toInt() == 0,
                        defaultValue});
    }
    return list;
}

std::expected<HistoryStoreMetadata, HistoryError> metadata(QSqlDatabase& db) {
    QSqlQuery tables(db);
    if (!tables.exec(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table'")))
        return std::unexpected(HistoryError::fromSql(tables.lastError()));
    QStringList names;
    while (tables.next()) names << tables.value(0).toString();
    tables.finish();
    HistoryStoreMetadata result;
    if (names.isEmpty()) {
        result.empty = true;
        return result;
    }
    const auto unreadable = [] {
        return std::unexpected(HistoryError::damaged(QStringLiteral("The history store’s version can’t be read.")));
    };
    if (!names.contains(QLatin1String(HistorySchema::metadataTable))) return unreadable();
    QSqlQuery query(db);
    query.prepare(
        QStringLiteral("SELECT value FROM %1 WHERE key = ?").arg(QLatin1String(HistorySchema::metadataTable)));
    query.addBindValue(QStringLiteral("versionIdentifiers"));
    if (!query.exec()) return std::unexpected(HistoryError::fromSql(query.lastError()));
    if (!query.next()) return unreadable();
    const auto document = QJsonDocument::fromJson(query.value(0).toString().toUtf8());
    query.finish();
    if (!document.isArray()) return unreadable();
    for (const auto& element : document.array()) {
        if (!element.isString()) return unreadable();
        result.versionIdentifiers << element.toString();
    }
    auto columnList = columns(db);
    if (!columnList) return std::unexpected(columnList.error());
    result.columns = std::move(*columnList);
    return result;
}

std::expected<HistoryStoreMetadata, HistoryError> metadata(const QString& path) {
    const QString name = QStringLiteral("history-metadata-") + uuidText(newUuid());
    std::expected<HistoryStoreMetadata, HistoryError> result = std::unexpected(HistoryError{});
    {
        auto db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=1000"));
        if (!db.open())
            result = std::unexpected(HistoryError::fromSql(db.lastError()));
        else
            result = metadata(db);
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return result;
}

std::expected<void, HistoryError> writeVersion(QSqlDatabase& db, const HistorySchema& schema) {
    QSqlQuery query(db);
    if (!query.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (key TEXT PRIMARY KEY NOT NULL, value TEXT NOT NULL)")
                        .arg(QLatin1String(HistorySchema::metadataTable))))
        return std::unexpected(HistoryError::fromSql(query.lastError()));
    query.prepare(QStringLiteral("INSERT INTO %1 (key, value) VALUES (?, ?) ON CONFLICT(key) DO UPDATE SET value = "
                                 "excluded.value")
                      .arg(QLatin1String(HistorySchema::metadataTable)));
    query.addBindValue(QStringLiteral("versionIdentifiers"));
    auto list = JsonValue::array();
    list.append(schema.label());
    query.addBindValue(QString::fromUtf8(writeJson(list)));
    if (!query.exec()) return std::unexpected(HistoryError::fromSql(query.lastError()));
    return {};
}

}  // namespace HistoryStoreFile

}  // namespace quillora
