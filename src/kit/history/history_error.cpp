#include "kit/history/history_error.h"

#include <QSqlError>
#include <QStringList>

#include <sqlite3.h>

namespace quillora {

QString HistoryError::errorDescription() const {
    switch (code) {
    case Code::recordingsKept: {
        QStringList sentences;
        if (count == 1)
            sentences << QStringLiteral(
                "1 recording couldn’t be deleted, so its dictation is kept. Quillora tries again "
                "when it next opens.");
        else if (count > 1)
            sentences << QString::number(count) + QStringLiteral(
                                                      " recordings couldn’t be deleted, so their dictations are kept. "
                                                      "Quillora tries again when it next opens.");
        // A copy kept from an earlier version of the store has no entry of its own to keep.
        if (copies == 1)
            sentences << QStringLiteral(
                "1 kept copy of your history couldn’t be deleted, so its dictations stay on this computer.");
        else if (copies > 1)
            sentences << QString::number(copies) +
                             QStringLiteral(
                                 " kept copies of your history couldn’t be deleted, so their dictations stay on "
                                 "this computer.");
        return sentences.join(QLatin1Char(' '));
    }
    case Code::unavailable: return QStringLiteral("Dictations isn’t open, so nothing can be kept there.");
    default: return message;
    }
}

HistoryError HistoryError::fromSql(const QSqlError& error) {
    bool parsed = false;
    const int native = error.nativeErrorCode().toInt(&parsed) & 0xff;
    QString text = error.databaseText();
    if (text.isEmpty()) text = error.text();
    const bool damage = parsed && (native == SQLITE_CORRUPT || native == SQLITE_NOTADB || native == SQLITE_FORMAT);
    return {damage ? Code::damaged : Code::storage, text, 0};
}

std::optional<QString> clearingMessage(const std::expected<void, HistoryError>& cleared) {
    if (cleared) return std::nullopt;
    if (cleared.error().code == HistoryError::Code::recordingsKept) return cleared.error().errorDescription();
    return QStringLiteral("Deletion failed: ") + cleared.error().errorDescription();
}

}  // namespace quillora
