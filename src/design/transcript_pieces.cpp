#include "design/transcript_pieces.h"

#include "design/history_entry_text.h"
#include "design/quillora_design.h"
#include "foundation/concurrency.h"

#include <QThreadPool>

namespace quillora {

namespace {

bool endsSentence(QChar c) { return c == u'.' || c == u'!' || c == u'?' || c == u'\u2026' || c == u';' || c == u':'; }

// Scripts written without spaces end their sentences with marks of their own.
bool endsSentenceWithoutSpace(QChar c) { return c == u'\u3002' || c == u'\uFF01' || c == u'\uFF1F'; }

}  // namespace

TranscriptPieces::TranscriptPieces(QObject* parent) : QAbstractListModel(parent) {
    // Marked-up changes carry the colours of the appearance they were made in.
    connect(QuilloraDesign::shared(), &QuilloraDesign::colorsChanged, this, [this] {
        if (m_body == QLatin1String("changes")) reload();
    });
}

void TranscriptPieces::setEntry(HistoryEntry* entry) {
    if (m_entry == entry) return;
    if (m_entry) disconnect(m_entry, nullptr, this, nullptr);
    m_entry = entry;
    if (m_entry) {
        connect(m_entry, &HistoryEntry::changed, this, [this](HistoryEntry::Column column) {
            using Column = HistoryEntry::Column;
            switch (column) {
            case Column::transcript:
            case Column::originalTranscript:
            case Column::cleanedTranscript:
            case Column::cleanup:
            case Column::status:
            case Column::segmentsJSON: reload(); break;
            default: break;
            }
        });
    }
    reload();
    Q_EMIT entryChanged();
}

void TranscriptPieces::setBody(const QString& body) {
    if (body == m_body) return;
    m_body = body;
    reload();
    Q_EMIT bodyChanged();
}

int TranscriptPieces::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_segments.empty() ? m_rows.size() : m_segments.size());
}

// A recording's line is read as the lines of a recording are everywhere, only in the role asked.
static_assert(int(TranscriptPieces::accessibleLabelRole) == int(SegmentLinesModel::accessibleLabelRole));

QVariant TranscriptPieces::data(const QModelIndex& index, int role) const {
    Q_ASSERT(checkIndex(index, QAbstractItemModel::CheckIndexOption::IndexIsValid));
    if (!m_segments.empty()) return SegmentLinesModel::lineData(m_segments[std::size_t(index.row())], role);
    const Row& row = m_rows[std::size_t(index.row())];
    switch (role) {
    case startRole: return row.start;
    case Qt::DisplayRole:
    case textRole: return row.text;
    case emptyRole: return row.empty;
    case richRole: return row.rich;
    case accessibleLabelRole: return row.accessibleLabel;
    default: return {};
    }
}

QHash<int, QByteArray> TranscriptPieces::roleNames() const { return SegmentLinesModel::lineRoleNames(); }

QStringList TranscriptPieces::cut(const QString& text, qsizetype length) {
    QStringList pieces;
    length = std::max<qsizetype>(length, 2);
    qsizetype start = 0;
    while (text.size() - start > length) {
        const qsizetype limit = start + length;
        const qsizetype floor = start + length / 2;
        qsizetype end = -1;
        qsizetype next = -1;
        // Each search looks back over half a piece at most, so cutting stays linear.
        for (qsizetype i = limit - 1; i >= floor && end < 0; --i)
            if (text[i] == u'\n') end = i, next = i + 1;
        for (qsizetype i = limit - 1; i > floor && end < 0; --i) {
            if (text[i].isSpace() && endsSentence(text[i - 1]))
                end = i, next = i + 1;
            else if (endsSentenceWithoutSpace(text[i - 1]))
                end = next = i;
        }
        for (qsizetype i = limit - 1; i >= floor && end < 0; --i)
            if (text[i].isSpace()) end = i, next = i + 1;
        if (end < 0) {
            end = next = text[limit - 1].isHighSurrogate() ? limit - 1 : limit;
        }
        pieces << text.sliced(start, end - start);
        start = next;
    }
    pieces << text.sliced(start);
    return pieces;
}

QList<QList<TranscriptChange>> TranscriptPieces::grouped(const QList<TranscriptChange>& changes, qsizetype length) {
    QList<QList<TranscriptChange>> groups;
    QList<TranscriptChange> current;
    qsizetype size = 0;
    for (const TranscriptChange& change : changes) {
        const QStringList parts = change.text.size() > length ? cut(change.text, length) : QStringList{change.text};
        for (const QString& part : parts) {
            if (size > 0 && size + part.size() > length) {
                groups << current;
                current.clear();
                size = 0;
            }
            current << TranscriptChange{change.kind, part};
            size += part.size() + 1;
        }
    }
    if (!current.isEmpty()) groups << current;
    return groups;
}

std::vector<TranscriptPieces::Row> TranscriptPieces::textRows(const QString& text, bool placeholder) {
    std::vector<Row> rows;
    for (const QString& piece : cut(text)) rows.push_back({QString(), piece, placeholder, false, piece});
    return rows;
}

void TranscriptPieces::reload() {
    ++m_generation;
    setComparing(false);
    if (!m_entry) return setRows({});
    if (m_body == QLatin1String("segments")) return setRows({}, m_entry->segments());
    const auto original = m_entry->originalTranscript();
    if (m_body == QLatin1String("changes") && HistoryEntryText::hasCleanupChanges(*m_entry) && original) {
        const QString cleaned = m_entry->cleanedTranscript().value_or(m_entry->transcript());
        // The cleaned words show plain until their comparison arrives.
        setRows(textRows(cleaned, false));
        return compare(*original, cleaned);
    }
    setRows(textRows(HistoryEntryText::text(*m_entry), m_entry->transcript().isEmpty()));
}

void TranscriptPieces::compare(const QString& original, const QString& cleaned) {
    setComparing(true);
    const std::uint64_t generation = m_generation;
    QThreadPool::globalInstance()->start([self = QPointer(this), generation, original, cleaned] {
        QList<TranscriptChange> changes = TranscriptChange::between(original, cleaned);
        runOnMainThread([self, generation, changes = std::move(changes)] {
            if (self && self->m_generation == generation) self->showChanges(changes);
        });
    });
}

void TranscriptPieces::showChanges(const QList<TranscriptChange>& changes) {
    const QuilloraDesign& design = *QuilloraDesign::shared();
    std::vector<Row> rows;
    for (const auto& group : grouped(changes))
        rows.push_back(
            {QString(), CleanupChangesText::html(group, design), false, true, CleanupChangesText::spoken(group)});
    setRows(std::move(rows));
    setComparing(false);
}

void TranscriptPieces::setRows(std::vector<Row> rows, std::vector<TranscriptSegment> segments) {
    beginResetModel();
    m_rows = std::move(rows);
    m_segments = std::move(segments);
    endResetModel();
}

void TranscriptPieces::setComparing(bool comparing) {
    if (comparing == m_comparing) return;
    m_comparing = comparing;
    Q_EMIT comparingChanged();
}

}  // namespace quillora
