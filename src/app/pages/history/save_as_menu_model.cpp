/*
 * Lists the export formats offered for one history entry and passes the chosen one to a
 * controller. setEntry() watches the entry, and refresh() works out the formats from its kind and
 * the enabled flag from its text. choose() accepts only what that state allows.
 */
#include "app/pages/history/save_as_menu_model.h"

#include <algorithm>

namespace quillora {

SaveAsMenuModel::SaveAsMenuModel(QObject* parent) : QAbstractListModel(parent) {}

// One segment with text is enough, so an entry with an empty transcript can still count.
bool SaveAsMenuModel::hasText(const HistoryEntry& entry) {
    if (!entry.transcript().isEmpty()) return true;
    const auto segments = entry.segments();
    return std::any_of(segments.begin(), segments.end(), [](const TranscriptSegment& s) { return !s.text.isEmpty(); });
}

QString SaveAsMenuModel::label() const { return tr("Save As"); }

void SaveAsMenuModel::setController(QObject* controller) {
    if (m_controller == controller) return;
    m_controller = controller;
    Q_EMIT controllerChanged();
}

void SaveAsMenuModel::setEntry(HistoryEntry* entry) {
    if (!m_wiring.rewire(m_entry, entry)) return;
    const auto columnChanged = [this](HistoryEntry::Column column) {
        using Column = HistoryEntry::Column;
        // These columns are the ones refresh() depends on. A new dependency there needs its column
        // here.
        if (column == Column::kind || column == Column::transcript || column == Column::segmentsJSON) refresh();
    };
    m_wiring.watch(&m_entry, entry, columnChanged, &HistoryEntry::changed);
    // An entry deleted under the menu leaves it empty rather than dangling.
    m_wiring.watch(&m_entry, entry, &SaveAsMenuModel::refresh, &QObject::destroyed);
    refresh();
    Q_EMIT entryChanged();
}

void SaveAsMenuModel::refresh() {
    const auto formats = m_entry ? ExportFormats::available(m_entry->recordKind()) : std::vector<ExportFormat>();
    // Resetting only on a real difference spares views a rebuild whenever the transcript changes.
    if (formats != m_formats) {
        beginResetModel();
        m_formats = formats;
        endResetModel();
    }
    const bool enabled = m_entry && hasText(*m_entry);
    if (enabled != m_enabled) {
        m_enabled = enabled;
        Q_EMIT enabledChanged();
    }
}

bool SaveAsMenuModel::choose(const QString& rawFormat) {
    const auto format = ExportFormats::from(rawFormat);
    if (!format || !m_enabled || !m_entry || !m_controller) return false;
    // A format can be known and still not be offered for this entry's kind.
    if (std::find(m_formats.begin(), m_formats.end(), *format) == m_formats.end()) return false;
    // Called by name, so the controller needs an invokable saveAs with exactly these parameter
    // types. Without one the result is false.
    return QMetaObject::invokeMethod(m_controller, "saveAs", Q_ARG(quillora::HistoryEntry*, m_entry.data()),
                                     Q_ARG(QString, rawFormat));
}

// A flat list: items have no children.
int SaveAsMenuModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(m_formats.size()); }

QVariant SaveAsMenuModel::data(const QModelIndex& index, int role) const {
    Q_ASSERT(checkIndex(index, QAbstractItemModel::CheckIndexOption::IndexIsValid));
    const auto format = m_formats[std::size_t(index.row())];
    switch (role) {
    case formatRole: return ExportFormats::rawValue(format);
    case Qt::DisplayRole:
    case titleRole: return ExportFormats::title(format);
    default: return {};
    }
}

QHash<int, QByteArray> SaveAsMenuModel::roleNames() const { return {{formatRole, "format"}, {titleRole, "title"}}; }

}  // namespace quillora
