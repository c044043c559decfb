#include "app/pages/history/history_list_model.h"

#include "app/models/history_model.h"
#include "app/pages/history/history_dates.h"
#include "app/pages/history/history_row_text.h"
#include "design/history_entry_text.h"
#include "foundation/uuid_text.h"

#include <QSet>

namespace quillora {

HistoryListModel::HistoryListModel(QObject* parent)
    : QAbstractListModel(parent), m_today([] { return QDate::currentDate(); }) {}

void HistoryListModel::setModel(HistoryModel* model) {
    if (model == m_model) return;
    if (m_entriesConnection) disconnect(m_entriesConnection);
    m_model = model;
    if (m_model) m_entriesConnection = connect(m_model, &HistoryModel::entriesChanged, this, &HistoryListModel::sync);
    sync();
}

void HistoryListModel::setToday(std::function<QDate()> today) {
    m_today = std::move(today);
    m_labels.clear();
    for (std::size_t i = 0; i < m_rows.size(); ++i) {
        QString day = dayLabelOf(*m_rows[i]);
        if (day == m_days[i]) continue;
        m_days[i] = std::move(day);
        const QModelIndex at = index(int(i));
        Q_EMIT dataChanged(at, at, {dayRole});
    }
}

int HistoryListModel::rowOf(const QUuid& id) const {
    for (std::size_t i = 0; i < m_rows.size(); ++i)
        if (m_rows[i]->id() == id) return int(i);
    return -1;
}

QString HistoryListModel::dayLabelOf(const HistoryEntry& entry) const {
    const QDate date = entry.timestamp().toLocalTime().date();
    if (const auto found = m_labels.constFind(date); found != m_labels.constEnd()) return *found;
    return *m_labels.insert(date, HistoryDates::dayLabel(date.startOfDay(), m_today()));
}

void HistoryListModel::sync() {
    m_labels.clear();  // "today" may have moved on since the last refresh
    const std::vector<HistoryEntryPtr> wanted = m_model ? m_model->entries() : std::vector<HistoryEntryPtr>();
    QHash<QUuid, int> wantedAt;
    wantedAt.reserve(qsizetype(wanted.size()));
    for (std::size_t i = 0; i < wanted.size(); ++i) wantedAt.insert(wanted[i]->id(), int(i));

    // Rows that go, or that would break the new order, leave first; runs from the end keep indexes valid.
    std::vector<bool> keep(m_rows.size(), false);
    int lastKept = -1;
    for (std::size_t i = 0; i < m_rows.size(); ++i) {
        const auto found = wantedAt.constFind(m_rows[i]->id());
        if (found == wantedAt.constEnd() || *found <= lastKept) continue;
        keep[i] = true;
        lastKept = *found;
    }
    for (int last = int(m_rows.size()) - 1; last >= 0;) {
        if (keep[std::size_t(last)]) {
            --last;
            continue;
        }
        int first = last;
        while (first > 0 && !keep[std::size_t(first - 1)]) --first;
        beginRemoveRows({}, first, last);
        for (int i = first; i <= last; ++i) untrack(m_rows[std::size_t(i)]);
        m_rows.erase(m_rows.begin() + first, m_rows.begin() + last + 1);
        m_days.erase(m_days.begin() + first, m_days.begin() + last + 1);
        endRemoveRows();
        last = first - 1;
    }

    // The kept rows are now in the new order; the new ones go in between them, in runs.
    std::size_t at = 0;
    for (std::size_t i = 0; i < wanted.size();) {
        if (at < m_rows.size() && m_rows[at]->id() == wanted[i]->id()) {
            if (m_rows[at] != wanted[i]) {
                // The store handed another object for the row: follow that one.
                untrack(m_rows[at]);
                m_rows[at] = wanted[i];
                track(m_rows[at]);
                m_days[at] = dayLabelOf(*m_rows[at]);
                const QModelIndex changed = index(int(at));
                Q_EMIT dataChanged(changed, changed);
            }
            ++at;
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < wanted.size() && !(at < m_rows.size() && m_rows[at]->id() == wanted[end]->id())) ++end;
        beginInsertRows({}, int(at), int(at + (end - i)) - 1);
        for (std::size_t k = i; k < end; ++k) {
            m_rows.insert(m_rows.begin() + std::ptrdiff_t(at + (k - i)), wanted[k]);
            m_days.insert(m_days.begin() + std::ptrdiff_t(at + (k - i)), dayLabelOf(*wanted[k]));
            track(wanted[k]);
        }
        endInsertRows();
        at += end - i;
        i = end;
    }

    // A day can be renamed while its rows stay (the first refresh after midnight).
    for (std::size_t i = 0; i < m_rows.size(); ++i) {
        QString day = dayLabelOf(*m_rows[i]);
        if (day == m_days[i]) continue;
        m_days[i] = std::move(day);
        const QModelIndex changed = index(int(i));
        Q_EMIT dataChanged(changed, changed, {dayRole});
    }
}

void HistoryListModel::track(const HistoryEntryPtr& entry) {
    HistoryEntry* raw = entry.get();
    connect(raw, &HistoryEntry::changed, this, [this, raw] { entryChanged(raw); });
}

void HistoryListModel::untrack(const HistoryEntryPtr& entry) {
    disconnect(entry.get(), nullptr, this, nullptr);
    m_revisions.remove(entry.get());
}

void HistoryListModel::entryChanged(HistoryEntry* entry) {
    ++m_revisions[entry];
    for (std::size_t i = 0; i < m_rows.size(); ++i) {
        if (m_rows[i].get() != entry) continue;
        m_days[i] = dayLabelOf(*entry);
        const QModelIndex changed = index(int(i));
        Q_EMIT dataChanged(changed, changed);
        return;
    }
}

int HistoryListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(m_rows.size()); }

QVariant HistoryListModel::data(const QModelIndex& index, int role) const {
    Q_ASSERT(checkIndex(index, QAbstractItemModel::CheckIndexOption::IndexIsValid));
    const HistoryEntryPtr& entry = m_rows[std::size_t(index.row())];
    switch (role) {
    case entryRole: return QVariant::fromValue(entry.get());
    case idRole: return uuidText(entry->id());
    case dayRole: return m_days[std::size_t(index.row())];
    case timeRole: return HistoryDates::rowTime(entry->timestamp());
    case revisionRole: return m_revisions.value(entry.get());
    case recordingRole: return entry->recordKind() == HistoryKind::recording;
    case nameRole: return HistoryEntryText::name(*entry);
    case subtitleRole: return HistoryRowText::subtitle(*entry);
    case textRole: return HistoryEntryText::text(*entry);
    case placeholderRole: return entry->transcript().isEmpty();
    case spokenRole: return HistoryRowText::spokenText(*entry);
    case lengthRole: return HistoryEntryText::minutes(entry->duration());
    case appRole: return entry->app().value_or(QString());
    case languageRole: return HistoryRowText::languageName(*entry);
    case projectRole: return entry->project().value_or(QString());
    case statusRole: return DictationStatuses::rawValue(entry->state());
    default: return {};
    }
}

QHash<int, QByteArray> HistoryListModel::roleNames() const {
    return {{entryRole, "entry"},       {idRole, "entryID"},
            {dayRole, "day"},           {timeRole, "time"},
            {revisionRole, "revision"}, {recordingRole, "isRecording"},
            {nameRole, "name"},         {subtitleRole, "subtitle"},
            {textRole, "text"},         {placeholderRole, "placeholderShown"},
            {spokenRole, "spoken"},     {lengthRole, "length"},
            {appRole, "app"},           {languageRole, "language"},
            {projectRole, "project"},   {statusRole, "status"}};
}

}  // namespace quillora
