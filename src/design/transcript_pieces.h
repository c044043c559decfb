#pragma once

#include "kit/cleanup/transcript_change.h"
#include "kit/history/history_entry.h"

#include <QAbstractListModel>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <cstdint>
#include <vector>

namespace quillora {

// An entry's transcript body as rows a list draws a screenful at a time: a recording's timed
// lines, or its text or cleanup changes cut into pieces of bounded length, so a long entry opens
// without laying out or building all of it at once. The changes are compared off the main thread;
// until they arrive the cleaned text shows plain.
class TranscriptPieces : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(quillora::HistoryEntry* entry READ entry WRITE setEntry NOTIFY entryChanged)
    // "segments", "changes" or "text", as the detail's body says.
    Q_PROPERTY(QString body READ body WRITE setBody NOTIFY bodyChanged)
    Q_PROPERTY(bool comparing READ comparing NOTIFY comparingChanged)

public:
    enum Role { startRole = Qt::UserRole + 1, textRole, emptyRole, richRole, accessibleLabelRole };

    // Characters a piece holds at most: more than a window shows, few enough to lay out at once.
    static constexpr qsizetype pieceLength = 16000;

    explicit TranscriptPieces(QObject* parent = nullptr);

    [[nodiscard]] HistoryEntry* entry() const { return m_entry; }
    void setEntry(HistoryEntry* entry);
    [[nodiscard]] QString body() const { return m_body; }
    void setBody(const QString& body);
    [[nodiscard]] bool comparing() const { return m_comparing; }

    [[nodiscard]] int rowCount(const QModelIndex& parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

    // The text in pieces of at most `length` characters, cut after a line feed, else after a
    // sentence, else at a space, else between characters; the cut's line feed or space is dropped.
    [[nodiscard]] static QStringList cut(const QString& text, qsizetype length = pieceLength);
    // The runs in groups of about `length` characters; a longer run is cut as text is.
    [[nodiscard]] static QList<QList<TranscriptChange>> grouped(const QList<TranscriptChange>& changes,
                                                                qsizetype length = pieceLength);

Q_SIGNALS:
    void entryChanged();
    void bodyChanged();
    void comparingChanged();

private:
    struct Row {
        QString start;
        QString text;
        bool empty = false;
        bool rich = false;
        QString accessibleLabel;
    };

    void reload();
    void compare(const QString& original, const QString& cleaned);
    void showChanges(const QList<TranscriptChange>& changes);
    void setRows(std::vector<Row> rows, std::vector<TranscriptSegment> segments = {});
    void setComparing(bool comparing);
    [[nodiscard]] static std::vector<Row> textRows(const QString& text, bool placeholder);

    QPointer<HistoryEntry> m_entry;
    QString m_body = QStringLiteral("text");
    std::vector<Row> m_rows;
    // A recording's lines are made into rows only when a view asks for them.
    std::vector<TranscriptSegment> m_segments;
    bool m_comparing = false;
    // A comparison that finishes after the entry or body changed is dropped.
    std::uint64_t m_generation = 0;
};

}  // namespace quillora
