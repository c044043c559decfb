/*
 * Builds and inspects history store files directly through SQLite, apart from the store code that
 * tests exercise. writeStore and column both go through withDatabase, which opens a connection
 * under a fresh name, hands it to a callback and then drops it. writeStore creates the table
 * before it stamps the version and inserts the rows, and column reads a single value back by id.
 */
#pragma once

#include "kit/history/history_schema.h"
#include "support/test_files.h"

#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QUuid>
#include <QVariant>

#include <gtest/gtest.h>

#include <functional>
#include <map>

namespace quillora::test {

// Runs `body` on a plain connection to a store file, as an older build or another process would.
inline void withDatabase(const QString& path, const std::function<void(QSqlDatabase&)>& body) {
    const QString name = QStringLiteral("test-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    {
        // This scope ends the local handle's life before removeDatabase runs, because Qt warns
        // about a connection that is removed while still in use.
        auto db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        ASSERT_TRUE(db.open()) << db.lastError().text().toStdString();
        body(db);
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
}

// ASSERT macros return only from the function they stand in, so after a failed statement the
// caller still goes on to its next line.
inline void exec(QSqlDatabase& db, const QString& sql) {
    QSqlQuery query(db);
    ASSERT_TRUE(query.exec(sql)) << query.lastError().text().toStdString() << " in " << sql.toStdString();
}

inline void insertRow(QSqlDatabase& db, const std::map<QString, QVariant>& values) {
    QStringList names, marks;
    for (const auto& [name, value] : values) {
        names << name;
        marks << QStringLiteral("?");
    }
    QSqlQuery query(db);
    ASSERT_TRUE(query.prepare(QStringLiteral("INSERT INTO HistoryEntry (%1) VALUES (%2)")
                                  .arg(names.join(QStringLiteral(", ")), marks.join(QStringLiteral(", ")))));
    // Binding by position is correct because the map iterates in the same key order as when names
    // and marks were built.
    for (const auto& [name, value] : values) query.addBindValue(value);
    ASSERT_TRUE(query.exec()) << query.lastError().text().toStdString();
}

// A store file written with an earlier schema.
inline void writeStore(const QString& path, const HistorySchema& schema,
                       const std::vector<std::map<QString, QVariant>>& rows) {
    withDatabase(path, [&](QSqlDatabase& db) {
        exec(db, QStringLiteral("PRAGMA journal_mode=WAL"));
        exec(db, schema.createTableSql());
        ASSERT_TRUE(HistoryStoreFile::writeVersion(db, schema).has_value());
        for (const auto& row : rows) insertRow(db, row);
    });
}

// The result stays an invalid QVariant when the query fails or no row has the id. The column name
// goes into the SQL text because SQL can't bind identifiers.
inline QVariant column(const QString& path, const QString& id, const QString& name) {
    QVariant result;
    withDatabase(path, [&](QSqlDatabase& db) {
        QSqlQuery query(db);
        query.prepare(QStringLiteral("SELECT %1 FROM HistoryEntry WHERE id = ?").arg(name));
        query.addBindValue(id);
        if (query.exec() && query.next()) result = query.value(0);
    });
    return result;
}

}  // namespace quillora::test
