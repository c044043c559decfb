#pragma once

#include <QString>

#include <expected>
#include <optional>

class QSqlError;

namespace quillora {

// A failure of the history store, passed on to whoever shows it.
struct HistoryError {
    enum class Code {
        storage,         // the database refused an operation (locked, full, input/output)
        damaged,         // the store file is not a readable history store
        files,           // the file system refused an operation on the recordings or store files
        unreadable,      // opening failed because the store is damaged; `message` is the underlying one
        recordingsKept,  // clearing left `count` recordings and `copies` kept store copies it could not delete
        unavailable,     // no history store is open
        startedOver,     // the store was found damaged in use and set aside; `message` tells the user
    };

    Code code = Code::storage;
    QString message;
    int count = 0;
    int copies = 0;

    [[nodiscard]] QString errorDescription() const;
    // Damage the store cannot recover from by itself, as opposed to a busy, locked or full disk.
    [[nodiscard]] bool isDamage() const { return code == Code::damaged || code == Code::unreadable; }

    [[nodiscard]] static HistoryError fromSql(const QSqlError& error);
    [[nodiscard]] static HistoryError damaged(const QString& message) { return {Code::damaged, message, 0}; }
    [[nodiscard]] static HistoryError files(const QString& message) { return {Code::files, message, 0}; }
    [[nodiscard]] static HistoryError recordingsKept(int count, int copies = 0) {
        return {Code::recordingsKept, {}, count, copies};
    }
    [[nodiscard]] static HistoryError unavailable() { return {Code::unavailable, {}, 0}; }
};

// What a clearing of the history tells the user: nothing when all went, the store's own
// sentence when recordings it could not remove kept their entries, else why it failed.
[[nodiscard]] std::optional<QString> clearingMessage(const std::expected<void, HistoryError>& cleared);

}  // namespace quillora
