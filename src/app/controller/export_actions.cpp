#include "app/controller/export_actions.h"

#include "app/controller/failure_report.h"
#include "app/controller/file_manager.h"
#include "app/controller/panels.h"
#include "design/history_entry_text.h"
#include "kit/history/history_export.h"

#include <QCoroFuture>
#include <QDir>
#include <QMimeDatabase>
#include <QPromise>
#include <QSaveFile>
#include <QThreadPool>

#include <limits>

namespace quillora {

ExportActions::ExportActions(Parts parts, QObject* parent)
    : QObject(parent), m_parts(std::move(parts)), m_presenter(m_parts.presenter) {}

void ExportActions::setExporting(bool exporting) {
    if (exporting == m_exporting) return;
    m_exporting = exporting;
    Q_EMIT exportingChanged();
}

void ExportActions::report(const QString& message, HistoryKind kind) const {
    HistoryModel* model = kind == HistoryKind::recording && m_parts.recordings ? m_parts.recordings : m_parts.history;
    reportFailure(m_presenter, *model, message);
}

QString ExportActions::exportName(const HistoryEntry& entry) {
    if (entry.recordKind() == HistoryKind::recording) return HistoryEntryText::name(entry);
    return QStringLiteral("Dictation ") + HistoryExport::dateStamp(entry.timestamp());
}

QString ExportActions::contentType(ExportFormat format) {
    const QMimeDatabase types;
    const QString plain = QStringLiteral("text/plain");
    const auto known = [&](const QMimeType& type) { return type.isValid() && !type.isDefault() ? type.name() : plain; };
    switch (format) {
    case ExportFormat::text: return plain;
    case ExportFormat::markdown: return known(types.mimeTypeForName(QStringLiteral("text/markdown")));
    case ExportFormat::srt:
        return known(types.mimeTypeForFile(QStringLiteral("transcript.srt"), QMimeDatabase::MatchExtension));
    case ExportFormat::vtt:
        return known(types.mimeTypeForFile(QStringLiteral("transcript.vtt"), QMimeDatabase::MatchExtension));
    case ExportFormat::json: return QStringLiteral("application/json");
    }
    return plain;
}

void ExportActions::saveAs(HistoryEntry* entry, const QString& rawFormat) {
    const auto format = ExportFormats::from(rawFormat);
    if (entry && format) saveAs(*entry, *format);
}

void ExportActions::saveAs(HistoryEntry& entry, ExportFormat format) {
    SavePanelRequest request;
    request.contentTypes = {contentType(format)};
    request.proposedName = exportName(entry) + QStringLiteral(".") + ExportFormats::fileExtension(format);
    request.canCreateFolders = true;
    request.message = tr("Save the transcript as %1.").arg(ExportFormats::title(format));
    m_parts.panels->save(request, [self = QPointer(this), row = QPointer(&entry), format,
                                   kind = entry.recordKind()](std::optional<QUrl> url) {
        if (!self || !row || !url || !url->isLocalFile()) return;
        const auto bytes = TranscriptExport::render(TranscriptExport::Document::of(*row), format);
        if (!bytes) {
            self->report(QStringLiteral("Couldn’t save the transcript: ") + bytes.error(), kind);
            return;
        }
        QSaveFile file(url->toLocalFile());
        if (!file.open(QIODevice::WriteOnly) || file.write(*bytes) != bytes->size() || !file.commit())
            self->report(QStringLiteral("Couldn’t save the transcript: ") + file.errorString(), kind);
    });
}

void ExportActions::exportHistory() {
    if (m_exporting) return;
    OpenPanelRequest request;
    request.chooseFiles = false;
    request.chooseFolders = true;
    request.multiple = false;
    request.canCreateFolders = true;
    request.prompt = tr("Export");
    request.message = tr("Choose a folder for your dictations and recordings.");
    m_parts.panels->open(request, [self = QPointer(this)](std::optional<QList<QUrl>> urls) {
        // A second panel answered while the first one's export runs starts nothing.
        if (!self || self->m_exporting || !urls || urls->isEmpty() || !urls->front().isLocalFile()) return;
        self->setExporting(true);
        exportInto(self, urls->front().toLocalFile());
    });
}

QCoro::Task<void> ExportActions::exportInto(QPointer<ExportActions> self, QString folder) {
    const std::expected<int, QString> written = co_await self->exportHistory(folder);
    if (!self) co_return;
    if (written)
        self->m_parts.files->reveal(QDir(folder).filePath(QStringLiteral("history.json")),
                                    [self](const QString& message) {
                                        if (self) self->report(message);
                                    });
    else
        self->report(QStringLiteral("Couldn’t export: ") + written.error());
    self->setExporting(false);
}

QCoro::Task<std::expected<int, QString>> ExportActions::exportHistory(QString folder) {
    auto documents = exportDocuments();
    if (!documents) co_return std::unexpected(documents.error().errorDescription());
    auto promise = std::make_shared<QPromise<std::expected<int, QString>>>();
    QFuture<std::expected<int, QString>> done = promise->future();
    promise->start();
    // The presentation takes the user's locale and zone here, on the main thread.
    QThreadPool::globalInstance()->start([promise, documents = std::move(*documents), folder, exported = m_parts.now(),
                                          presentation = TranscriptExport::Presentation{}] {
        promise->addResult(HistoryExport::write(documents, folder, exported, presentation));
        promise->finish();
    });
    co_return co_await done;
}

std::expected<std::vector<TranscriptExport::Document>, HistoryError> ExportActions::exportDocuments() const {
    HistoryStore* store = m_parts.history->store();
    if (!store) return std::unexpected(HistoryError::unavailable());
    const auto entries = store->entries(std::numeric_limits<int>::max(), QString(), HistoryFilter::everything(), 0);
    if (!entries) return std::unexpected(entries.error());
    std::vector<TranscriptExport::Document> documents;
    documents.reserve(entries->size());
    for (const auto& entry : *entries) documents.push_back(TranscriptExport::Document::of(*entry));
    return documents;
}

}  // namespace quillora
