#pragma once

#include "kit/history/history_error.h"
#include "kit/history/history_schema.h"

#include <QByteArray>
#include <QSqlDatabase>
#include <QString>

#include <concepts>
#include <expected>
#include <optional>

namespace quillora {

// A history row whose language columns the migration recodes (version 2 and 3 rows).
template <class Row>
concept HistoryLanguageColumns = requires(Row row, std::optional<QString> text, std::optional<QByteArray> bytes) {
    { row.languageCode() } -> std::convertible_to<std::optional<QString>>;
    { row.foundLanguageCode() } -> std::convertible_to<std::optional<QString>>;
    { row.cleanupFailure() } -> std::convertible_to<std::optional<QString>>;
    { row.layoutFailure() } -> std::convertible_to<std::optional<QString>>;
    { row.feedback() } -> std::convertible_to<std::optional<QByteArray>>;
    row.setLanguageCode(text);
    row.setFoundLanguageCode(text);
    row.setCleanupFailure(text);
    row.setLayoutFailure(text);
    row.setFeedback(bytes);
};

// The language columns of a version 2 row, as the migration reads and writes them.
struct HistoryV2LanguageRow {
    qint64 rowid = 0;
    std::optional<QString> m_languageCode, m_foundLanguageCode, m_cleanupFailure, m_layoutFailure;
    std::optional<QByteArray> m_feedback;

    [[nodiscard]] std::optional<QString> languageCode() const { return m_languageCode; }
    [[nodiscard]] std::optional<QString> foundLanguageCode() const { return m_foundLanguageCode; }
    [[nodiscard]] std::optional<QString> cleanupFailure() const { return m_cleanupFailure; }
    [[nodiscard]] std::optional<QString> layoutFailure() const { return m_layoutFailure; }
    [[nodiscard]] std::optional<QByteArray> feedback() const { return m_feedback; }
    void setLanguageCode(const std::optional<QString>& v) { m_languageCode = v; }
    void setFoundLanguageCode(const std::optional<QString>& v) { m_foundLanguageCode = v; }
    void setCleanupFailure(const std::optional<QString>& v) { m_cleanupFailure = v; }
    void setLayoutFailure(const std::optional<QString>& v) { m_layoutFailure = v; }
    void setFeedback(const std::optional<QByteArray>& v) { m_feedback = v; }
};

namespace HistoryLanguageCodes {

// The code a stored language string becomes; logs a string this build doesn't know.
[[nodiscard]] QString recodeOne(const QString& stored);
// A stored cleanup failure with its language recoded, or nothing when the column is left alone.
[[nodiscard]] std::optional<QString> recodedFailure(const QString& stored);
// The feedback column with retried-language records recoded; nothing when nothing changed.
[[nodiscard]] std::optional<std::optional<QByteArray>> recodedFeedback(const std::optional<QByteArray>& column);

template <HistoryLanguageColumns Row>
void recode(Row& row) {
    if (const auto code = row.languageCode()) row.setLanguageCode(recodeOne(*code));
    if (const auto code = row.foundLanguageCode()) row.setFoundLanguageCode(recodeOne(*code));
    if (const auto column = recodedFeedback(row.feedback())) row.setFeedback(*column);
    if (const auto failure = row.cleanupFailure())
        if (const auto recoded = recodedFailure(*failure)) row.setCleanupFailure(*recoded);
    if (const auto failure = row.layoutFailure())
        if (const auto recoded = recodedFailure(*failure)) row.setLayoutFailure(*recoded);
}

// Recodes every version 2 row of the database and writes the rows back. Logs its failures and
// never fails the migration.
void move(QSqlDatabase& db);

}  // namespace HistoryLanguageCodes

// The stages that bring a store to the current schema, each in one transaction.
namespace HistoryMigrationPlan {

[[nodiscard]] std::expected<void, HistoryError> migrate(QSqlDatabase& db, const HistorySchema& from);

}  // namespace HistoryMigrationPlan

}  // namespace quillora
