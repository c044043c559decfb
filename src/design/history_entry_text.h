#pragma once

#include "kit/cleanup/transcript_change.h"
#include "kit/history/history_entry.h"
#include "kit/history/history_status.h"

#include <QAbstractListModel>
#include <QColor>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <optional>
#include <vector>

namespace quillora {

class QuilloraDesign;

// The display texts of a history entry. The list, the detail and the export show an entry only
// through these; a view binds to the object, tests call the static functions on real entries.
class HistoryEntryText : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(quillora::HistoryEntry* entry READ entry WRITE setEntry NOTIFY entryChanged)
    Q_PROPERTY(QString text READ text NOTIFY textsChanged)
    Q_PROPERTY(bool showsPlaceholder READ showsPlaceholder NOTIFY textsChanged)
    Q_PROPERTY(QString placeholder READ placeholder NOTIFY textsChanged)
    Q_PROPERTY(QVariant headline READ headlineValue NOTIFY textsChanged)
    Q_PROPERTY(QVariant reason READ reasonValue NOTIFY textsChanged)
    Q_PROPERTY(QString name READ name NOTIFY textsChanged)
    Q_PROPERTY(QVariant progressText READ progressTextValue NOTIFY textsChanged)
    Q_PROPERTY(bool hasCleanupChanges READ hasCleanupChanges NOTIFY textsChanged)
    Q_PROPERTY(QString cleanupChangesHtml READ cleanupChangesHtml NOTIFY textsChanged)
    Q_PROPERTY(QString cleanupChangesSpoken READ cleanupChangesSpoken NOTIFY textsChanged)

public:
    explicit HistoryEntryText(QObject* parent = nullptr);

    // The transcript verbatim, else the placeholder.
    [[nodiscard]] static QString text(const HistoryEntry& entry);
    [[nodiscard]] static QString placeholder(DictationStatus state);
    [[nodiscard]] static std::optional<QString> headline(const HistoryEntry& entry);
    [[nodiscard]] static std::optional<QString> reason(const HistoryEntry& entry);
    // Absent unless cleanup changed the text.
    [[nodiscard]] static std::optional<QList<TranscriptChange>> cleanupChanges(const HistoryEntry& entry);
    // Whether `cleanupChanges` gives a list, without comparing the texts.
    [[nodiscard]] static bool hasCleanupChanges(const HistoryEntry& entry);
    [[nodiscard]] static QString name(const HistoryEntry& entry);
    [[nodiscard]] static std::optional<QString> progressText(const HistoryEntry& entry);
    // Minutes and two-digit seconds, rounded to the second: "1:05", "75:00"; from 100 minutes on,
    // hours as well: "12:00:00".
    [[nodiscard]] static QString minutes(double seconds);
    // Abbreviated units without the zero ones: "1 min, 5 sec"; hours as in `minutes`.
    [[nodiscard]] static QString spokenDuration(double seconds);

    [[nodiscard]] HistoryEntry* entry() const { return m_entry; }
    void setEntry(HistoryEntry* entry);
    [[nodiscard]] QString text() const;
    [[nodiscard]] bool showsPlaceholder() const;
    [[nodiscard]] QString placeholder() const;
    [[nodiscard]] QVariant headlineValue() const;
    [[nodiscard]] QVariant reasonValue() const;
    [[nodiscard]] QString name() const;
    [[nodiscard]] QVariant progressTextValue() const;
    [[nodiscard]] bool hasCleanupChanges() const;
    [[nodiscard]] QString cleanupChangesHtml() const;
    [[nodiscard]] QString cleanupChangesSpoken() const;

Q_SIGNALS:
    void entryChanged();
    void textsChanged();

private:
    QPointer<HistoryEntry> m_entry;
};

// The word changes of cleanup: removed words struck out in the secondary colour, added words
// highlighted. Rich text, so every piece of the transcript is escaped before it is marked up.
// Not a QML type: the view of this name is CleanupChangesText.qml.
class CleanupChangesText : public QObject {
    Q_OBJECT

public:
    // The visible text without marks: a space between runs, none around a line feed.
    [[nodiscard]] static QString plain(const QList<TranscriptChange>& changes);
    [[nodiscard]] static QString html(const QList<TranscriptChange>& changes, const QuilloraDesign& design);
    // The accessibility label: "removed: " and "added: " before changed runs, joined by spaces.
    [[nodiscard]] static QString spoken(const QList<TranscriptChange>& changes);
};

// The timed lines of a long recording, one row per segment.
class SegmentLinesModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(quillora::HistoryEntry* entry READ entry WRITE setEntry NOTIFY entryChanged)

public:
    enum Role { startRole = Qt::UserRole + 1, textRole, emptyRole, richRole, accessibleLabelRole };

    explicit SegmentLinesModel(QObject* parent = nullptr);

    [[nodiscard]] HistoryEntry* entry() const { return m_entry; }
    void setEntry(HistoryEntry* entry);
    void setSegments(std::vector<TranscriptSegment> segments);

    [[nodiscard]] int rowCount(const QModelIndex& parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

    // "At 1 min, 5 sec: text", or "No speech" for an empty text.
    [[nodiscard]] static QString accessibleLabel(const TranscriptSegment& segment);
    // One role of a line, and the roles' names: shared with the detail's pieces, which show a
    // recording's lines as these do.
    [[nodiscard]] static QVariant lineData(const TranscriptSegment& segment, int role);
    [[nodiscard]] static QHash<int, QByteArray> lineRoleNames();

Q_SIGNALS:
    void entryChanged();

private:
    void reload();

    QPointer<HistoryEntry> m_entry;
    std::vector<TranscriptSegment> m_segments;
};

}  // namespace quillora
