// Crash recovery, run once as the last step of opening the store.
#include "foundation/uuid_text.h"
#include "kit/history/history_store.h"
#include "kit/history/wav_repair.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>

#include <unordered_set>

namespace quillora {

namespace {

std::optional<QUuid> idFromFileName(const QString& baseName) {
    static const QRegularExpression uuid(QRegularExpression::anchoredPattern(
        QStringLiteral("[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}")));
    if (!uuid.match(baseName).hasMatch()) return std::nullopt;
    return QUuid::fromString(baseName);
}

// The file name an unfinished import noted, empty when it noted none; nothing without a note.
std::optional<QString> importNote(const QString& path) {
    QFile note(path);
    if (QFileInfo(path).isSymLink() || !note.open(QIODevice::ReadOnly)) return std::nullopt;
    return QFileInfo(QString::fromUtf8(note.read(4096)).trimmed()).fileName();
}

}  // namespace

void HistoryStore::recover(bool removeUnfinished) {
    // Every id is needed to tell orphaned recordings; only unfinished rows need to be made into objects.
    std::unordered_set<QString> known;
    auto rows =
        logged(QStringLiteral("read Dictations to recover them"),
               [&]() -> std::expected<std::vector<HistoryEntryPtr>, HistoryError> {
                   QSqlQuery ids(m_context->database());
                   ids.setForwardOnly(true);
                   if (!ids.exec(QStringLiteral("SELECT id FROM HistoryEntry")))
                       return std::unexpected(HistoryError::fromSql(ids.lastError()));
                   while (ids.next()) known.insert(ids.value(0).toString().toUpper());
                   return m_context->fetch(
                       {{QStringLiteral("status IN ('deleting', 'recording', 'transcribing', 'inserting')"), {}},
                        false,
                        {},
                        0});
               });
    if (!rows) return;

    for (const auto& entry : *rows) {
        const DictationStatus state = entry->state();
        if (state == DictationStatus::deleting) {
            if (auto deleted = deleteInTwoPhases(entry); !deleted)
                logFailure(QStringLiteral("delete a dictation"), deleted.error());
            continue;
        }
        if (!DictationStatuses::inProgress(state)) continue;
        if (state == DictationStatus::recording) {
            // The length is written when a recording ends, so one cut short carries what its file kept.
            WAVRepair::repair(audioURL(entry->id()));
            if (const auto kept = WAVRepair::seconds(audioURL(entry->id()))) entry->setDuration(*kept);
        }
        const bool requeue = entry->recordKind() == HistoryKind::recording &&
                             (state == DictationStatus::recording || state == DictationStatus::transcribing);
        entry->setState(requeue ? DictationStatus::queued : DictationStatus::interrupted);
        entry->setNote(DictationNote(DictationNote::Reason::Kind::interrupted));
    }

    const QDir audio(audioDirectory());
    QFileInfoList files;
    if (audio.exists())
        files = audio.entryInfoList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    else
        logFailure(QStringLiteral("list recordings to recover them"),
                   HistoryError::files(QStringLiteral("The recordings folder can’t be listed.")));

    for (const auto& info : files) {
        if (info.suffix() == u"part") {
            // Only an import's own partial file, named as its recording will be: a folder that
            // "Audio" links to may hold anyone's files.
            const QString recording = info.completeBaseName();
            if (removeUnfinished && HistoryStore::isRecordingName(recording) && !info.isSymLink())
                QFile::remove(info.filePath());
            continue;
        }
        // A link is no recording of ours: it is neither repaired nor listed.
        if (info.suffix() != u"wav" || info.isSymLink()) continue;
        const auto id = idFromFileName(info.completeBaseName());
        if (!id) continue;
        // Recordings are found by the upper-case id; a file named in lower case would never be found again.
        QString path = info.filePath();
        const QString canonical = audioURL(*id);
        if (info.fileName() != QFileInfo(canonical).fileName() && !QFileInfo::exists(canonical) &&
            QFile::rename(path, canonical))
            path = canonical;
        const QString key = uuidText(*id);
        if (known.contains(key) || path != canonical) continue;
        known.insert(key);

        // The file's own date where the file system keeps no creation date.
        // Read where the file now lies: a renamed one is gone from the name first listed.
        const QFileInfo file(path);
        QDateTime created = file.birthTime();
        if (!created.isValid()) created = file.lastModified();
        if (!created.isValid()) created = QDateTime::currentDateTime();
        WAVRepair::repair(path);
        const double kept = WAVRepair::seconds(path).value_or(0);
        auto entry =
            std::make_shared<HistoryEntry>(*id, created, kept, QString(), QStringLiteral("interrupted"), QString());
        entry->setNote(DictationNote(DictationNote::Reason::Kind::recovered));
        // An import leaves a note with its file's name beside the recording until its entry is saved.
        if (const auto imported = importNote(audio.filePath(key + QStringLiteral(".import")))) {
            entry->setRecordKind(HistoryKind::recording);
            entry->setRecordingSource(RecordingSource::file);
            if (!imported->isEmpty()) {
                entry->setTitle(QFileInfo(*imported).completeBaseName());
                entry->setImportedName(*imported);
            }
        }
        m_context->insert(entry);
    }

    (void)logged(QStringLiteral("save Dictations"), [&] { return m_context->save(); });
}

}  // namespace quillora
