#include "app/controller/media_import.h"

#include "app/controller/panels.h"
#include "app/models/history_model.h"
#include "audio/audio_import.h"
#include "foundation/event_log.h"
#include "foundation/private_files.h"
#include "foundation/uuid_text.h"
#include "kit/history/transcription_queue.h"

#include <QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>

#include <unistd.h>

#include <cmath>

namespace quillora {

namespace {

constexpr auto noteSuffix = ".import";

// Whether the note could be written; an import without one is only not reported after a crash.
bool writeNote(const QString& path, const QString& name) {
    const int fd = PrivateFiles::createFile(path);
    if (fd < 0) return false;
    const QByteArray bytes = name.toUtf8();
    const bool written = ::write(fd, bytes.constData(), std::size_t(bytes.size())) == bytes.size();
    ::close(fd);
    return written;
}

// The path of a file URL as its bytes: a name that is not UTF-8 stays percent-encoded in the
// URL, and decoding it to text would lose it.
QByteArray localPath(const QUrl& url) {
    return QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
}

// Whether a URL names a local file by an absolute path, whose extension is an audio or video type.
bool namesMedia(const QUrl& url) {
    // A path that isn't absolute (file:relative.wav, file:http://…) or names a host is no local
    // file; FFmpeg would read it as an address.
    if (!url.isLocalFile() || !url.host().isEmpty()) return false;
    const QString path = url.toLocalFile();
    if (!path.startsWith(QLatin1Char('/')) || path.startsWith(QStringLiteral("//"))) return false;
    const QFileInfo file(path);
    if (file.suffix().isEmpty()) return false;
    const QMimeType type = QMimeDatabase().mimeTypeForFile(file.fileName(), QMimeDatabase::MatchExtension);
    if (!type.isValid() || type.isDefault()) return false;
    return type.name().startsWith(u"audio/") || type.name().startsWith(u"video/");
}

}  // namespace

MediaImport::MediaImport(Parts parts, QObject* parent) : QObject(parent), m_parts(std::move(parts)) {
    reportInterrupted();
}

MediaImport::~MediaImport() { stop(); }

void MediaImport::stop() { m_stop.request_stop(); }

QString MediaImport::noteOf(const QString& partial) {
    const QString withoutPart = partial.chopped(int(qstrlen(".part")));
    return withoutPart.chopped(int(qstrlen(".wav"))) + QLatin1String(noteSuffix);
}

void MediaImport::reportInterrupted() {
    HistoryStore* store = m_parts.history ? m_parts.history->store() : nullptr;
    if (!store) return;
    const QDir audio(store->audioDirectory());
    const QStringList notes =
        audio.entryList({QStringLiteral("*") + QLatin1String(noteSuffix)}, QDir::Files, QDir::Name);
    for (const QString& name : notes) {
        // Only the notes this importer names by an entry's id: "Audio" may link to a folder of anyone's.
        const QString base = name.chopped(int(qstrlen(noteSuffix)));
        if (!isUuidText(base)) continue;
        const QString path = audio.filePath(name);
        QFile note(path);
        const QByteArray source = note.open(QIODevice::ReadOnly) ? note.read(4096) : QByteArray();
        note.close();
        QFile::remove(path);
        const QString partial = audio.filePath(base + QStringLiteral(".wav.part"));
        QFile::remove(partial);
        const QString file = QString::fromUtf8(source).trimmed();
        const QString sentence =
            file.isEmpty() ? tr("An import was interrupted.") : tr("The import of %1 was interrupted.").arg(file);
        if (m_parts.events)
            m_parts.events->record(QStringLiteral("import"), {{QStringLiteral("outcome"), QStringLiteral("failed")},
                                                              {QStringLiteral("error"), sentence}});
        addError(sentence);
    }
}

void MediaImport::setImportError(const QString& error) {
    if (error == m_importError) return;
    m_importError = error;
    Q_EMIT importErrorChanged();
}

void MediaImport::addError(const QString& message) {
    setImportError(m_importError.isEmpty() ? message : m_importError + QLatin1Char('\n') + message);
}

void MediaImport::addImporting(int count) {
    m_importing += count;
    Q_EMIT importingChanged();
}

bool MediaImport::isMedia(const QUrl& url) {
    // Devices, pipes and sockets could block the reader forever.
    return namesMedia(url) && !AudioImport::unopenable(localPath(url));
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
    if (m_stop.stop_requested()) return;
    const bool open = m_parts.history->store() != nullptr;
    QList<QUrl> kept;
    for (const QUrl& url : urls) {
        if (!namesMedia(url)) continue;
        // A file named as media that is missing or no file is told by name, not dropped unseen.
        if (const auto refused = AudioImport::unopenable(localPath(url)); refused && open)
            failed(url.toLocalFile(), {}, refused->errorDescription());
        else if (!refused)
            kept << url;
    }
    if (kept.isEmpty() || !open) return;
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
    const QString note = noteOf(partial);
    // Local files need no scoped access here, so there is none to start or stop.

    // Beside the partial file while it converts, so that a run cut off here is told at the next start.
    (void)writeNote(note, QFileInfo(source).fileName());
    const QFuture<AudioImport::Outcome> conversion =
        AudioImport::convert(localPath(url), partial, self->m_stop.get_token());
    const AudioImport::Outcome converted = co_await conversion;
    // Stopped by the application's end: the note stays, and the next start tells of it.
    if (!self || self->m_stop.stop_requested()) {
        QFile::remove(partial);
        co_return std::nullopt;
    }
    if (!converted) {
        self->failed(source, partial, converted.error().errorDescription());
        co_return std::nullopt;
    }
    HistoryStore* store = self->m_parts.history->store();
    if (!store) {
        QFile::remove(partial);
        QFile::remove(note);
        co_return std::nullopt;
    }
    const auto created = store->create(id, HistoryKind::recording);
    if (!created) {
        self->failed(source, partial, created.error().errorDescription());
        co_return std::nullopt;
    }
    const HistoryEntryPtr& entry = *created;
    const QFileInfo info(source);
    entry->setTitle(info.completeBaseName());
    entry->setImportedName(info.fileName());
    entry->setRecordingSource(RecordingSource::file);
    entry->setDuration(*converted);
    entry->setState(DictationStatus::queued);

    // Left pending, the import's fields would go out with the next unrelated save as a half-made
    // entry; only they are undone, since other unsaved work (a dictation under way) shares the store.
    if (QFile moved(partial); !moved.rename(final)) {
        const QString reason = moved.errorString();
        store->context().revert(entry);
        (void)store->remove(entry);
        self->failed(source, partial, reason);
        co_return std::nullopt;
    }
    if (const auto saved = store->save(); !saved) {
        store->context().revert(entry);
        // The deletion takes the moved recording with it; one that can't be saved leaves the
        // recording with its row, for the next opening to finish or recover.
        (void)store->remove(entry);
        self->failed(source, partial, saved.error().errorDescription());
        co_return std::nullopt;
    }
    QFile::remove(note);
    HistoryModel& history = *self->m_parts.history;
    history.setStorageBytes(history.storageBytes() + history.audioBytes(id));
    self->m_parts.recordings->refresh();
    if (self->m_parts.events)
        self->m_parts.events->record(QStringLiteral("import"),
                                     {{QStringLiteral("audioSeconds"), roundedSeconds(*converted)},
                                      {QStringLiteral("outcome"), QStringLiteral("queued")}});
    self->m_parts.transcriptions->resume();
    co_return id;
}

void MediaImport::failed(const QString& source, const QString& partial, const QString& reason) {
    if (!partial.isEmpty()) {
        QFile::remove(partial);
        QFile::remove(noteOf(partial));
    }
    if (m_parts.events)
        m_parts.events->record(QStringLiteral("import"), {{QStringLiteral("outcome"), QStringLiteral("failed")},
                                                          {QStringLiteral("error"), reason}});
    addError(tr("Couldn’t import %1: %2").arg(QFileInfo(source).fileName(), reason));
}

}  // namespace quillora
