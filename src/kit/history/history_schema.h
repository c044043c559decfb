#pragma once

#include "kit/history/history_error.h"

#include <QSqlDatabase>
#include <QString>
#include <QStringList>

#include <expected>
#include <optional>
#include <vector>

namespace quillora {

// One column of the history table as the database declares it.
struct HistoryColumnSpec {
    QString name;
    QString type;  // TEXT, REAL, BOOLEAN or BLOB
    bool optional = true;
    std::optional<QString> defaultValue;  // as SQL text, e.g. 'dictation'

    friend bool operator==(const HistoryColumnSpec&, const HistoryColumnSpec&) = default;
};

// A version of the history table. All versions are the one table "HistoryEntry"; the versions a store
// was written with are recorded in its "HistoryMetadata" table.
class HistorySchema {
public:
    [[nodiscard]] static const HistorySchema& v1();
    [[nodiscard]] static const HistorySchema& v2();
    [[nodiscard]] static const HistorySchema& v3();
    // The schemas in migration order.
    [[nodiscard]] static const std::vector<const HistorySchema*>& all();
    [[nodiscard]] static const HistorySchema* withLabel(const QString& label);

    [[nodiscard]] int major() const { return m_major; }
    // The version identifier as "major.minor.patch".
    [[nodiscard]] QString label() const { return QStringLiteral("%1.0.0").arg(m_major); }
    [[nodiscard]] const std::vector<HistoryColumnSpec>& columns() const { return m_columns; }
    [[nodiscard]] const HistoryColumnSpec* column(const QString& name) const;

    [[nodiscard]] QString createTableSql() const;
    // Whether a table with exactly these columns can be opened as this version.
    [[nodiscard]] bool isCompatible(const std::vector<HistoryColumnSpec>& actual) const { return actual == m_columns; }

    static constexpr const char* table = "HistoryEntry";
    static constexpr const char* metadataTable = "HistoryMetadata";

private:
    HistorySchema(int major, std::vector<HistoryColumnSpec> columns) : m_major(major), m_columns(std::move(columns)) {}
    int m_major;
    std::vector<HistoryColumnSpec> m_columns;
};

// What a store file says about itself, read without changing it.
struct HistoryStoreMetadata {
    QStringList versionIdentifiers;
    std::vector<HistoryColumnSpec> columns;
    bool empty = false;  // a database with no tables yet
};

namespace HistoryStoreFile {

// Reads the metadata of an open database. A database that has tables but no readable metadata is damaged.
[[nodiscard]] std::expected<HistoryStoreMetadata, HistoryError> metadata(QSqlDatabase& db);
// Opens a store file read-only just long enough to read its metadata.
[[nodiscard]] std::expected<HistoryStoreMetadata, HistoryError> metadata(const QString& path);
// The columns the database really has.
[[nodiscard]] std::expected<std::vector<HistoryColumnSpec>, HistoryError> columns(QSqlDatabase& db);
[[nodiscard]] std::expected<void, HistoryError> writeVersion(QSqlDatabase& db, const HistorySchema& schema);

}  // namespace HistoryStoreFile

}  // namespace quillora
