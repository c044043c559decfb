#pragma once

#include "kit/history/history_context.h"
#include "kit/history/history_entry.h"
#include "kit/history/history_error.h"
#include "kit/history/history_filter.h"

#include <QDateTime>
#include <QString>
#include <QUuid>

#include <expected>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace quillora {

// The history on disk: "History.store" (SQLite in WAL mode) and the "Audio" folder of recordings under
// a data root. Opening migrates an older store and recovers from an earlier crash. Every operation
// runs on the main thread against the one context; a change is on disk only after a save.
class HistoryStore {
public:
    ~HistoryStore();
    HistoryStore(const HistoryStore&) = delete;
    HistoryStore& operator=(const HistoryStore&) = delete;

    // Opens or creates the store under `root`. A damaged store fails with code `unreadable`; a store
    // that is merely busy, locked or on a full disk fails with its own error and must be left in place.
    [[nodiscard]] static std::expected<std::unique_ptr<HistoryStore>, HistoryError> open(const QString& root);
    // Whether a file name is one of the store's recordings: its entry's id in upper case and
    // ".wav". Nothing else in "Audio" is ours, in particular when it links to the user's own folder.
    [[nodiscard]] static bool isRecordingName(const QString& name);
    // Moves an unreadable store and its "-wal" and "-shm" files aside under a name stamped with `now`;
    // returns the new name of the store file.
    [[nodiscard]] static std::expected<QString, HistoryError> setAside(const QString& root, const QDateTime& now);

    // Runs `body`; a failure is logged once as "Couldn’t <operation>: <description>" and passed on.
    template <class Body>
    static auto logged(const QString& operation, Body&& body) {
        auto result = std::forward<Body>(body)();
        if (!result) logFailure(operation, result.error());
        return result;
    }
    static void logFailure(const QString& operation, const HistoryError& error);

    [[nodiscard]] const QString& root() const { return m_root; }
    [[nodiscard]] QString audioDirectory() const;
    [[nodiscard]] HistoryContext& context() { return *m_context; }

    [[nodiscard]] std::expected<HistoryEntryPtr, HistoryError> create(const QUuid& id, HistoryKind kind);
    [[nodiscard]] std::expected<void, HistoryError> save();
    [[nodiscard]] std::expected<std::vector<HistoryEntryPtr>, HistoryError> entries(int limit, const QString& search,
                                                                                    const HistoryFilter& filter,
                                                                                    int offset);
    [[nodiscard]] std::expected<int, HistoryError> count(const HistoryFilter& filter);
    [[nodiscard]] std::expected<HistoryEntryPtr, HistoryError> entry(const QUuid& id);  // null when none
    [[nodiscard]] std::expected<HistoryEntryPtr, HistoryError> latestTranscribed();     // null when none
    // Deletes an entry and its recording in two phases, so a crash between them is finished at the next
    // opening.
    [[nodiscard]] std::expected<void, HistoryError> remove(const HistoryEntryPtr& entry);
    [[nodiscard]] bool hasAudio(const QUuid& id) const;
    [[nodiscard]] QString audioURL(const QUuid& id) const;
    [[nodiscard]] std::expected<int, HistoryError> forgetSituations();
    [[nodiscard]] std::expected<int, HistoryError> forgetEdits();
    [[nodiscard]] std::expected<void, HistoryError> clear();
    [[nodiscard]] std::expected<qint64, HistoryError> storageBytes();
    // The entries that carry a readable edit record, newest first.
    [[nodiscard]] std::expected<std::vector<HistoryEntryPtr>, HistoryError> edited();

    // The sentences the user reads when a damaged store was set aside and a new one started, and
    // when no store could be opened.
    [[nodiscard]] static QString startedOverMessage(const QString& reason);
    [[nodiscard]] static QString unavailableMessage(const QString& reason);

private:
    explicit HistoryStore(QString root);
    // Opens the connection and the context on the store file, creating or migrating it.
    [[nodiscard]] std::expected<void, HistoryError> connect();
    void closeConnection();
    // `.part` files belong to imports; only at opening can none be under way.
    void recover(bool removeUnfinished = true);
    // Damage found by a statement: nothing more is written to that file. It is set aside and a new
    // store started, as at opening; the error returned says so.
    [[nodiscard]] HistoryError startOver(const HistoryError& damage);
    template <class Body>
    auto guarded(const QString& operation, Body&& body) -> decltype(body()) {
        if (m_unavailable) {
            const auto error = HistoryError::unavailable();
            logFailure(operation, error);
            return std::unexpected(error);
        }
        return checked(logged(operation, std::forward<Body>(body)));
    }
    template <class Result>
    Result checked(Result result) {
        if (!result && result.error().isDamage()) result = std::unexpected(startOver(result.error()));
        return result;
    }
    [[nodiscard]] std::expected<void, HistoryError> deleteInTwoPhases(const HistoryEntryPtr& entry);

    QString m_root;
    QString m_connection;
    std::unique_ptr<HistoryContext> m_context;
    // Set when a damaged store could be neither set aside nor replaced.
    bool m_unavailable = false;
};

// What the history shows after trying to open its store: the store, or none and the sentence saying why.
struct HistoryOpening {
    std::unique_ptr<HistoryStore> store;
    QString errorMessage;

    // Opens the store; an unreadable one is set aside and a new, empty store started in its place.
    [[nodiscard]] static HistoryOpening open(const QString& root, const QDateTime& now);
};

}  // namespace quillora
