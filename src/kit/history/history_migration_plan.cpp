#include "kit/history/history_migration_plan.h"

#include "foundation/diagnostics.h"
#include "foundation/json_writer.h"
#include "kit/common/stored_json.h"
#include "kit/history/feedback.h"
#include "kit/recognition/speech_languages.h"

#include <QSqlError>
#include <QSqlQuery>

#include <functional>

namespace quillora {

namespace HistoryLanguageCodes {

QString recodeOne(const QString& stored) { return SpeechLanguages::recoded(stored).code; }

std::optional<QString> recodedFailure(const QString& stored) {
    const auto object = StoredJSON::object(stored);
    if (!object) return std::nullopt;
    const QString code = object->value(u"code").toString();
    if (code != u"untestedLanguage" && code != u"layoutUntestedLanguage") return std::nullopt;
    const auto language = object->value(u"language");
    if (!language.isString()) return std::nullopt;
    const auto recodedLanguage = Language::fromStored(language.toString());
    if (!recodedLanguage.isSupported()) SpeechLanguages::keptUnknown(recodedLanguage.code);
    const QString recoded = recodedLanguage.code;
    auto failure = JsonValue::object();
    failure.insert(QStringLiteral("code"), code);
    failure.insert(QStringLiteral("language"), recoded);
    return StoredJSON::string(failure);
}

std::optional<std::optional<QByteArray>> recodedFeedback(const std::optional<QByteArray>& column) {
    const auto reading = FeedbackColumn::records(column);
    auto records = reading.read;
    for (auto& record : records) {
        if (record.signal != Feedback::Signal::retriedInLanguage) continue;
        record.did = recodeOne(record.did);
        record.wanted = recodeOne(record.wanted);
    }
    if (records == reading.read) return std::nullopt;
    return FeedbackColumn::written(records, column);
}

void move(QSqlDatabase& db) {
    auto failed = [](const QSqlError& error) {
        qCCritical(Diagnostics::history()).noquote()
            << QStringLiteral("Couldn’t move History’s languages to codes: %1").arg(error.text());
    };
    QSqlQuery select(db);
    if (!select.exec(QStringLiteral("SELECT rowid, languageCode, foundLanguageCode, cleanupFailure, layoutFailure, "
                                    "feedback FROM HistoryEntry")))
        return failed(select.lastError());
    const auto text = [&](int i) -> std::optional<QString> {
        if (select.isNull(i)) return std::nullopt;
        QString value = select.value(i).toString();
        return value.isNull() ? QStringLiteral("") : value;
    };
    std::vector<HistoryV2LanguageRow> rows;
    while (select.next()) {
        HistoryV2LanguageRow row;
        row.rowid = select.value(0).toLongLong();
        row.m_languageCode = text(1);
        row.m_foundLanguageCode = text(2);
        row.m_cleanupFailure = text(3);
        row.m_layoutFailure = text(4);
        if (!select.isNull(5)) row.m_feedback = select.value(5).toByteArray();
        rows.push_back(std::move(row));
    }
    // One savepoint, so a failed write leaves every row as it was and the stage still completes.
    QSqlQuery savepoint(db);
    savepoint.exec(QStringLiteral("SAVEPOINT languages"));
    QSqlQuery update(db);
    update.prepare(
        QStringLiteral("UPDATE HistoryEntry SET languageCode = ?, foundLanguageCode = ?, cleanupFailure = ?, "
                       "layoutFailure = ?, feedback = ? WHERE rowid = ?"));
    const auto bindText = [&](const std::optional<QString>& v) {
        update.addBindValue(v ? QVariant(v->isNull() ? QStringLiteral("") : *v)
                              : QVariant(QMetaType(QMetaType::QString)));
    };
    for (auto& row : rows) {
        const auto before = row;
        recode(row);
        if (row.m_languageCode == before.m_languageCode && row.m_foundLanguageCode == before.m_foundLanguageCode &&
            row.m_cleanupFailure == before.m_cleanupFailure && row.m_layoutFailure == before.m_layoutFailure &&
            row.m_feedback == before.m_feedback)
            continue;
        bindText(row.m_languageCode);
        bindText(row.m_foundLanguageCode);
        bindText(row.m_cleanupFailure);
        bindText(row.m_layoutFailure);
        update.addBindValue(row.m_feedback ? QVariant(*row.m_feedback) : QVariant(QMetaType(QMetaType::QByteArray)));
        update.addBindValue(row.rowid);
        if (!update.exec()) {
            const auto error = update.lastError();
            savepoint.exec(QStringLiteral("ROLLBACK TO languages"));
            savepoint.exec(QStringLiteral("RELEASE languages"));
            return failed(error);
        }
    }
    savepoint.exec(QStringLiteral("RELEASE languages"));
    qCInfo(Diagnostics::history()).noquote()
        << QStringLiteral("Moved History’s languages to codes in %1 dictations").arg(rows.size());
}

}  // namespace HistoryLanguageCodes

namespace HistoryMigrationPlan {

namespace {

std::expected<void, HistoryError> inTransaction(QSqlDatabase& db, const std::function<bool(QSqlQuery&)>& body) {
    if (!db.transaction()) return std::unexpected(HistoryError::fromSql(db.lastError()));
    QSqlQuery query(db);
    if (!body(query)) {
        const auto error = HistoryError::fromSql(query.lastError());
        db.rollback();
        return std::unexpected(error);
    }
    if (!db.commit()) {
        const auto error = HistoryError::fromSql(db.lastError());
        db.rollback();
        return std::unexpected(error);
    }
    return {};
}

bool recordVersion(QSqlDatabase& db, QSqlQuery& query, const HistorySchema& schema) {
    if (auto written = HistoryStoreFile::writeVersion(db, schema); !written) {
        query.exec(QStringLiteral("SELECT raise(ABORT, 'version')"));
        return false;
    }
    return true;
}

}  // namespace

std::expected<void, HistoryError> migrate(QSqlDatabase& db, const HistorySchema& from) {
    if (from.major() < 2) {
        // Custom stage: the renamed columns carry their data, then the names become codes.
        auto stage = inTransaction(db, [&](QSqlQuery& query) {
            if (!query.exec(
                    QStringLiteral("ALTER TABLE HistoryEntry RENAME COLUMN foundLanguage TO foundLanguageCode")) ||
                !query.exec(QStringLiteral("ALTER TABLE HistoryEntry RENAME COLUMN language TO languageCode")))
                return false;
            HistoryLanguageCodes::move(db);
            return recordVersion(db, query, HistorySchema::v2());
        });
        if (!stage) return stage;
    }
    if (from.major() < 3) {
        // Lightweight stage: the recording columns are added, every existing row is a dictation.
        auto stage = inTransaction(db, [&](QSqlQuery& query) {
            for (const char* statement : {
                     "ALTER TABLE HistoryEntry ADD COLUMN kind TEXT NOT NULL DEFAULT 'dictation'",
                     "ALTER TABLE HistoryEntry ADD COLUMN title TEXT",
                     "ALTER TABLE HistoryEntry ADD COLUMN source TEXT",
                     "ALTER TABLE HistoryEntry ADD COLUMN importedName TEXT",
                     "ALTER TABLE HistoryEntry ADD COLUMN segmentsJSON BLOB",
                 })
                if (!query.exec(QString::fromLatin1(statement))) return false;
            return recordVersion(db, query, HistorySchema::v3());
        });
        if (!stage) return stage;
    }
    return {};
}

}  // namespace HistoryMigrationPlan

}  // namespace quillora
