#include "app/controller/media_import.h"

#include "app/controller/panels.h"
#include "app/pages/history/history_model.h"
#include "audio/audio_import.h"
#include "foundation/event_log.h"
#include "foundation/uuid_text.h"
#include "kit/history/transcription_queue.h"

#include <QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>

#include <cmath>

namespace quillora {

MediaImport::MediaImport(Parts parts, QObject* parent) : QObject(parent), m_parts(std::move(parts)) {}

void MediaImport::setImportError(const QString& error) {
    if (error == m_importError) return;
    m_importError = error;
    Q_EMIT importErrorChanged();
}

void MediaImport::addImporting(int count) {
    m_importing += count;
    Q_EMIT importingChanged();
}

bool MediaImport::isMedia(const QUrl& url) {
    if (!url.isLocalFile()) return false;
    const QFileInfo file(url.toLocalFile());
    if (file.suffix().isEmpty() || file.isDir()) return false;
    const QMimeType type = QMimeDatabase().mimeTypeForFile(file.fileName(), QMimeDatabase::MatchExtension);
    if (!type.isValid() || type.isDefault()) return false;
    return type.name().startsWith(u"audio/") || type.name().startsWith(u"video/");
}

double MediaImport::roundedSeconds(double seconds) { return std::round(seconds * 100) / 100; }

void MediaImport::chooseFilesToImport() {
    OpenPanelRequest request;
    request.chooseFiles = true;
    request.chooseFolders = false;
    request.multiple = true;
    request.contentTypes = {QStringLiteral("audio/*"), QStringLiteral("video/*")};
    request.message = tr("Choose audio or video files to transcribe.");
    m_parts.panels->open(request, [self = QPointer(this)](std::optional<QList<QUrl>> urls) {
        if (self && urls) self->importFiles(*urls);
    });
}

void MediaImport::importFiles(const QList<QUrl>& urls) {
    QList<QUrl> kept;
    for (const QUrl& url : urls)
        if (isMedia(url)) kept << url;
    if (kept.isEmpty() || !m_parts.history->store()) return;
    addImporting(int(kept.size()));
    importBatch(QPointer(this), kept);
}

QCoro::Task<void> MediaImport::importBatch(QPointer<MediaImport> self, QList<QUrl> urls) {
    bool opened = false;
    for (const QUrl& url : urls) {
        const std::optional<QUuid> id = co_await importFile(self, url);
        if (!self) co_return;
        if (id && !opened) {
            if (self->m_parts.openRecording) self->m_parts.openRecording(*id);
            opened = true;
        }
        self->addImporting(-1);
    }
    self->m_parts.transcriptions->resume();
}

QCoro::Task<std::optional<QUuid>> MediaImport::importFile(QPointer<MediaImport> self, QUrl url) {
    if (!self || !self->m_parts.history->store()) co_return std::nullopt;
    const QString source = url.toLocalFile();
    const QUuid id = self->m_parts.newID();
    const QString final = QDir(self->m_parts.history->store()->audioDirectory()).filePath(uuidText(id) + ".wav");
    const QString partial = final + QStringLiteral(".part");
    // Local files need no scoped access here, so there is none to start or stop.

    const QFuture<AudioImport::Outcome> conversion = AudioImport::convert(source, partial);
    const AudioImport::Outcome converted = co_await conversion;
    if (!self) {
        QFile::remove(partial);
        co_return std::nullopt;
    }
    if (!converted) {
        self->failed(source, partial, converted.error().description());
        co_return std::nullopt;
    }
    HistoryStore* store = self->m_parts.history->store();
    if (!store) {
        QFile::remove(partial);
        co_return std::nullopt;
    }
    const auto created = store->create(id, HistoryKind::recording);
    if (!created) {
        self->failed(source, partial, created.error().description());
        co_return std::nullopt;
    }
    const HistoryEntryPtr& entry = *created;
    const QFileInfo info(source);
    entry->setTitle(info.completeBaseName());
    entry->setImportedName(info.fileName());
    entry->setRecordingSource(RecordingSource::file);
    entry->setDuration(*converted);
    entry->setState(DictationStatus::queued);

    if (QFile moved(partial); !moved.rename(final)) {
        const QString reason = moved.errorString();
        store->context().rollback();
        (void)store->remove(entry);
        self->failed(source, partial, reason);
        co_return std::nullopt;
    }
    if (const auto saved = store->save(); !saved) {
        // Left pending, the fields would go out with the next unrelated save as a half-made entry.
        store->context().rollback();
        (void)store->remove(entry);
        QFile::remove(final);
        self->failed(source, partial, saved.error().description());
        co_return std::nullopt;
    }
    HistoryModel& history = *self->m_parts.history;
    history.setStorageBytes(history.storageBytes() + history.audioBytes(id));
    self->m_parts.recordings->refresh();
    if (self->m_parts.events)
        self->m_parts.events->record(QStringLiteral("import"), {{QStringLiteral("audioSeconds"), roundedSeconds(*converted)},
                                                               {QStringLiteral("outcome"), QStringLiteral("queued")}});
    self->m_parts.transcriptions->resume();
    co_return id;
}

void MediaImport::failed(const QString& source, const QString& partial, const QString& reason) {
    QFile::remove(partial);
    if (m_parts.events)
        m_parts.events->record(QStringLiteral("import"),
                               {{QStringLiteral("outcome"), QStringLiteral("failed")}, {QStringLiteral("error"), reason}});
    setImportError(tr("Couldn’t import %1: %2").arg(QFileInfo(source).fileName(), reason));
}

}  // namespace quillora
