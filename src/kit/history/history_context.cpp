#include "kit/history/history_context.h"

#include "kit/history/history_schema.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>

#include <algorithm>

namespace quillora {

namespace {

using Column = HistoryEntry::Column;

const QString& columnList() {
    static const QString list = [] {
        QStringList names;
        for (const auto& column : HistorySchema::v3().columns()) names << column.name;
        return names.join(QStringLiteral(", "));
    }();
    return list;
}

QString idOf(const HistoryEntry& entry) { return entry.value(Column::id).toString(); }

// SQLite hands back what it stored; give each column its declared kind so comparisons stay exact.
QVariant typed(const QVariant& value, const QString& type) {
    if (value.isNull()) return {};
    if (type == u"REAL") return value.toDouble();
    if (type == u"BOOLEAN") return value.toBool();
    if (type == u"BLOB") {
        QByteArray bytes = value.toByteArray();
        return bytes.isNull() ? QByteArray("") : bytes;
    }
    QString text = value.toString();
    return text.isNull() ? QStringLiteral("") : text;
}

void bindAll(QSqlQuery& query, const HistoryEntry& entry) {
    for (int i = 0; i < HistoryEntry::columnCount; ++i) {
        const QVariant& v = entry.value(static_cast<Column>(i));
        const auto& spec = HistorySchema::v3().columns()[static_cast<std::size_t>(i)];
        if (v.isNull()) {
            query.addBindValue(
                QVariant(spec.type == u"BLOB" ? QMetaType(QMetaType::QByteArray) : QMetaType(QMetaType::QString)));
        } else {
            query.addBindValue(v);
        }
    }
}

}  // namespace

HistoryContext::HistoryContext(QSqlDatabase database) : m_db(std::move(database)) {}

HistoryContext::~HistoryContext() {
    for (auto& [id, weak] : m_live)
        if (auto entry = weak.lock()) entry->m_context = nullptr;
    for (auto& entry : m_pending) entry->m_context = nullptr;
}

void HistoryContext::queue(const HistoryEntryPtr& entry) {
    if (std::find(m_pending.begin(), m_pending.end(), entry) == m_pending.end()) m_pending.push_back(entry);
}

void HistoryContext::entryChanged(HistoryEntry& entry) {
    if (entry.m_life == HistoryEntry::Life::stored || entry.m_life == HistoryEntry::Life::inserted)
        queue(entry.shared_from_this());
}

void HistoryContext::insert(const HistoryEntryPtr& entry) {
    if (entry->m_life != HistoryEntry::Life::fresh) return;
    entry->m_life = HistoryEntry::Life::inserted;
    entry->m_context = this;
    m_live[idOf(*entry)] = entry;
    queue(entry);
}

void HistoryContext::remove(const HistoryEntryPtr& entry) {
    if (entry->m_context != this) return;
    if (entry->m_life == HistoryEntry::Life::inserted) {
        // Never saved: forgetting it is enough.
        entry->m_life = HistoryEntry::Life::fresh;
        entry->m_context = nullptr;
        std::erase(m_pending, entry);
        if (auto it = m_live.find(idOf(*entry)); it != m_live.end() && it->second.lock() == entry) m_live.erase(it);
        return;
    }
    if (entry->m_life != HistoryEntry::Life::stored) return;
    entry->m_life = HistoryEntry::Life::pendingDeletion;
    queue(entry);
}

std::expected<void, HistoryError> HistoryContext::save() {
    if (m_pending.empty()) return {};
    if (!m_db.transaction()) return std::unexpected(HistoryError::fromSql(m_db.lastError()));
    auto fail = [this](const QSqlError& error) {
        m_db.rollback();
        return std::unexpected(HistoryError::fromSql(error));
    };

    QStringList placeholders, updates;
    for (const auto& column : HistorySchema::v3().columns()) {
        placeholders << QStringLiteral("?");
        updates << column.name + QStringLiteral(" = ?");
    }
    QSqlQuery upsert(m_db), update(m_db), erase(m_db);
    if (!upsert.prepare(QStringLiteral("INSERT INTO HistoryEntry (%1) VALUES (%2) ON CONFLICT(id) DO UPDATE SET %3")
                            .arg(columnList(), placeholders.join(QStringLiteral(", ")),
                                 [] {
                                     QStringList set;
                                     for (const auto& c : HistorySchema::v3().columns())
                                         set << c.name + QStringLiteral(" = excluded.") + c.name;
                                     return set.join(QStringLiteral(", "));
                                 }())) ||
        !update.prepare(
            QStringLiteral("UPDATE HistoryEntry SET %1 WHERE id = ?").arg(updates.join(QStringLiteral(", ")))) ||
        !erase.prepare(QStringLiteral("DELETE FROM HistoryEntry WHERE id = ?")))
        return fail(upsert.lastError().isValid()   ? upsert.lastError()
                    : update.lastError().isValid() ? update.lastError()
                                                   : erase.lastError());

    std::vector<HistoryEntryPtr> vanished;
    for (const auto& entry : m_pending) {
        switch (entry->m_life) {
        case HistoryEntry::Life::inserted:
            bindAll(upsert, *entry);
            if (!upsert.exec()) return fail(upsert.lastError());
            break;
        case HistoryEntry::Life::stored:
            bindAll(update, *entry);
            update.addBindValue(entry->m_saved[HistoryEntry::index(Column::id)]);
            if (!update.exec()) return fail(update.lastError());
            // The row went away underneath: the change must not bring it back.
            if (update.numRowsAffected() == 0) vanished.push_back(entry);
            break;
        case HistoryEntry::Life::pendingDeletion:
            erase.addBindValue(entry->m_saved[HistoryEntry::index(Column::id)]);
            if (!erase.exec()) return fail(erase.lastError());
            break;
        default: break;
        }
    }
    if (!m_db.commit()) return fail(m_db.lastError());

    for (const auto& entry : m_pending) {
        const bool gone = entry->m_life == HistoryEntry::Life::pendingDeletion ||
                          std::find(vanished.begin(), vanished.end(), entry) != vanished.end();
        if (gone) {
            entry->m_life = HistoryEntry::Life::deleted;
            entry->m_context = nullptr;
            const QString id = entry->m_saved[HistoryEntry::index(Column::id)].toString();
            if (auto it = m_live.find(id); it != m_live.end() && it->second.lock() == entry) m_live.erase(it);
        } else if (entry->m_life == HistoryEntry::Life::inserted || entry->m_life == HistoryEntry::Life::stored) {
            entry->m_life = HistoryEntry::Life::stored;
            entry->m_saved = entry->m_values;
        }
    }
    m_pending.clear();
    return {};
}

void HistoryContext::rollback() {
    auto pending = std::move(m_pending);
    m_pending.clear();
    for (const auto& entry : pending) undo(entry);
}

void HistoryContext::revert(const HistoryEntryPtr& entry) {
    const auto found = std::find(m_pending.begin(), m_pending.end(), entry);
    if (found == m_pending.end()) return;
    m_pending.erase(found);
    undo(entry);
}

void HistoryContext::undo(const HistoryEntryPtr& entry) {
    if (entry->m_life == HistoryEntry::Life::inserted) {
        entry->m_life = HistoryEntry::Life::fresh;
        entry->m_context = nullptr;
        if (auto it = m_live.find(idOf(*entry)); it != m_live.end() && it->second.lock() == entry) m_live.erase(it);
        return;
    }
    if (entry->m_life == HistoryEntry::Life::pendingDeletion) entry->m_life = HistoryEntry::Life::stored;
    for (int i = 0; i < HistoryEntry::columnCount; ++i) {
        if (entry->m_values[i].isNull() == entry->m_saved[i].isNull() && entry->m_values[i] == entry->m_saved[i])
            continue;
        entry->m_values[i] = entry->m_saved[i];
        Q_EMIT entry->changed(static_cast<Column>(i));
    }
}

HistoryEntryPtr HistoryContext::materialise(const QSqlQuery& query) {
    const QString id = query.value(0).toString();
    if (auto it = m_live.find(id); it != m_live.end()) {
        if (auto live = it->second.lock()) return live->m_life == HistoryEntry::Life::pendingDeletion ? nullptr : live;
    }
    auto entry = HistoryEntryPtr(new HistoryEntry());
    const auto& columns = HistorySchema::v3().columns();
    for (int i = 0; i < HistoryEntry::columnCount; ++i)
        entry->m_values[i] = typed(query.value(i), columns[static_cast<std::size_t>(i)].type);
    entry->m_saved = entry->m_values;
    entry->m_life = HistoryEntry::Life::stored;
    entry->m_context = this;
    m_live[id] = entry;
    return entry;
}

std::expected<std::vector<HistoryEntryPtr>, HistoryError> HistoryContext::fetch(const Fetch& fetch) {
    QSqlQuery query(m_db);
    query.setForwardOnly(true);
    const QString order = fetch.newestFirst ? QStringLiteral("timestamp DESC, id DESC") : QStringLiteral("rowid");
    if (!query.prepare(QStringLiteral("SELECT %1 FROM HistoryEntry WHERE %2 ORDER BY %3 LIMIT ? OFFSET ?")
                           .arg(columnList(), fetch.predicate.sql, order)))
        return std::unexpected(HistoryError::fromSql(query.lastError()));
    for (const auto& value : fetch.predicate.values) query.addBindValue(value);
    query.addBindValue(fetch.limit ? qlonglong(*fetch.limit) : qlonglong(-1));
    query.addBindValue(qlonglong(std::max(fetch.offset, 0)));
    if (!query.exec()) return std::unexpected(HistoryError::fromSql(query.lastError()));
    std::vector<HistoryEntryPtr> entries;
    while (query.next())
        if (auto entry = materialise(query)) entries.push_back(std::move(entry));
    if (query.lastError().isValid()) return std::unexpected(HistoryError::fromSql(query.lastError()));
    return entries;
}

std::expected<int, HistoryError> HistoryContext::count(const HistoryPredicate& predicate) {
    QSqlQuery query(m_db);
    if (!query.prepare(QStringLiteral("SELECT COUNT(*) FROM HistoryEntry WHERE %1").arg(predicate.sql)))
        return std::unexpected(HistoryError::fromSql(query.lastError()));
    for (const auto& value : predicate.values) query.addBindValue(value);
    if (!query.exec() || !query.next()) return std::unexpected(HistoryError::fromSql(query.lastError()));
    return query.value(0).toInt();
}

}  // namespace quillora
