#pragma once

#include "kit/history/history_entry.h"
#include "kit/history/history_error.h"
#include "kit/history/transcript_export.h"

#include <QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>

#include <expected>
#include <functional>
#include <vector>

namespace quillora {

class DictationPresenter;
class FileManager;
class HistoryModel;
class Panels;

// Saving one history entry as a file, and exporting the whole history into a folder, where the
// rendering and writing run off the main thread. Failures show on the capsule and as the error of
// the page's model. Main thread.
class ExportActions : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool exporting READ exporting NOTIFY exportingChanged)
public:
    struct Parts {
        HistoryModel* history = nullptr;
        // The Recordings page's model, which shows a recording's failures; none: the history's.
        HistoryModel* recordings = nullptr;
        DictationPresenter* presenter = nullptr;
        Panels* panels = nullptr;
        FileManager* files = nullptr;
        std::function<QDateTime()> now = [] { return QDateTime::currentDateTime(); };
    };

    // Every pointer but `presenter` must be set and outlive the actions.
    explicit ExportActions(Parts parts, QObject* parent = nullptr);

    // From a folder's choice until its export has ended.
    [[nodiscard]] bool exporting() const { return m_exporting; }

    // The proposed file name without extension: a recording's display name, or "Dictation " and
    // the date stamp of a dictation.
    [[nodiscard]] static QString exportName(const HistoryEntry& entry);
    // The MIME type the save panel offers for the format; plain text when the system knows none.
    [[nodiscard]] static QString contentType(ExportFormat format);

    // Asks where to save the entry in the format and writes it there atomically.
    void saveAs(HistoryEntry& entry, ExportFormat format);
    Q_INVOKABLE void saveAs(quillora::HistoryEntry* entry, const QString& rawFormat);
    // Asks for a folder and exports every entry into it, then shows "history.json". Nothing while
    // an export runs.
    Q_INVOKABLE void exportHistory();
    // Exports every entry into the folder; the number written, or why it failed.
    QCoro::Task<std::expected<int, QString>> exportHistory(QString folder);
    // The export form of every entry, newest first.
    [[nodiscard]] std::expected<std::vector<TranscriptExport::Document>, HistoryError> exportDocuments() const;

Q_SIGNALS:
    void exportingChanged();

private:
    static QCoro::Task<void> exportInto(QPointer<ExportActions> self, QString folder);
    void setExporting(bool exporting);
    void report(const QString& message, HistoryKind kind = HistoryKind::dictation) const;

    Parts m_parts;
    QPointer<DictationPresenter> m_presenter;
    bool m_exporting = false;
};

}  // namespace quillora
