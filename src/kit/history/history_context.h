#pragma once

#include "kit/history/history_entry.h"
#include "kit/history/history_error.h"
#include "kit/history/history_filter.h"

#include <QSqlDatabase>

#include <expected>
#include <optional>
#include <unordered_map>
#include <vector>

namespace quillora {

// The unit of work over the history table on one connection: one live object per row, pending
// inserts, changes and deletions kept until `save()` writes them in one transaction or `rollback()`
// drops them. Main thread only.
class HistoryContext {
public:
    struct Fetch {
        HistoryPredicate predicate;
        bool newestFirst = true;  // by timestamp, ties by id; otherwise in stored order
        std::optional<int> limit;
        int offset = 0;
    };

    explicit HistoryContext(QSqlDatabase database);
    ~HistoryContext();
    HistoryContext(const HistoryContext&) = delete;
    HistoryContext& operator=(const HistoryContext&) = delete;

    [[nodiscard]] QSqlDatabase& database() { return m_db; }

    // Registers a new entry; saving writes it, replacing any stored row with the same id.
    void insert(const HistoryEntryPtr& entry);
    // Marks an entry for deletion at the next save.
    void remove(const HistoryEntryPtr& entry);
    [[nodiscard]] bool hasChanges() const { return !m_pending.empty(); }
    [[nodiscard]] std::expected<void, HistoryError> save();
    void rollback();
    // Drops the unsaved changes of one entry only; every other pending change stays for the next save.
    void revert(const HistoryEntryPtr& entry);

    // Saved rows, each as the one live object of its id; entries marked for deletion are left out.
    [[nodiscard]] std::expected<std::vector<HistoryEntryPtr>, HistoryError> fetch(const Fetch& fetch);
    [[nodiscard]] std::expected<int, HistoryError> count(const HistoryPredicate& predicate);

private:
    friend class HistoryEntry;
    void entryChanged(HistoryEntry& entry);
    void queue(const HistoryEntryPtr& entry);
    // Back to what was last saved, or out of the context when it never was.
    void undo(const HistoryEntryPtr& entry);
    [[nodiscard]] HistoryEntryPtr materialise(const class QSqlQuery& query);

    QSqlDatabase m_db;
    std::unordered_map<QString, std::weak_ptr<HistoryEntry>> m_live;
    std::vector<HistoryEntryPtr> m_pending;
};

}  // namespace quillora
