#include "app/pages/contexts/chat_list_model.h"

namespace quillora {

int ChatListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(m_rows.size()); }

QVariant ChatListModel::data(const QModelIndex& index, int role) const {
    Q_ASSERT(checkIndex(index, QAbstractItemModel::CheckIndexOption::IndexIsValid));
    const Row& row = m_rows.at(index.row());
    switch (role) {
    case IdRole: return row.id;
    case Qt::DisplayRole:
    case NameRole: return row.name;
    case DetailRole: return row.detail;
    case IsNewRole: return row.isNew;
    case DetectedRole: return row.detected;
    case SymbolRole: return row.symbol;
    default: return {};
    }
}

QHash<int, QByteArray> ChatListModel::roleNames() const {
    return {{IdRole, "chatID"},   {NameRole, "name"},         {DetailRole, "detail"},
            {IsNewRole, "isNew"}, {DetectedRole, "detected"}, {SymbolRole, "symbol"}};
}

int ChatListModel::indexOf(const QString& id) const {
    for (qsizetype i = 0; i < m_rows.size(); ++i)
        if (m_rows.at(i).id == id) return int(i);
    return -1;
}

void ChatListModel::setRows(QList<Row> rows) {
    if (rows == m_rows) return;
    bool sameIds = rows.size() == m_rows.size();
    for (qsizetype i = 0; sameIds && i < rows.size(); ++i) sameIds = rows.at(i).id == m_rows.at(i).id;
    if (sameIds) {
        for (qsizetype i = 0; i < rows.size(); ++i) {
            if (rows.at(i) == m_rows.at(i)) continue;
            m_rows[i] = rows.at(i);
            Q_EMIT dataChanged(index(int(i)), index(int(i)));
        }
        return;
    }
    const bool countChanges = rows.size() != m_rows.size();
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
    if (countChanges) Q_EMIT countChanged();
}

}  // namespace quillora
