#pragma once

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <functional>
#include <optional>
#include <stop_token>

namespace quillora {

class EventLog;
class HistoryModel;
class Panels;
class TranscriptionQueue;

// Turns audio and video files into queued recordings: each file is converted off the main thread
// into the history's audio folder and becomes a recording entry that the transcription queue then
// picks up. A batch runs its files one after another and never stops at a failing one; every
// failure's message stays in `importError`, one a line, until it is set back. An import that the
// process's end cut off is reported at the next start. Main thread.
class MediaImport : public QObject {
    Q_OBJECT
    Q_PROPERTY(int importing READ importing NOTIFY importingChanged)
    Q_PROPERTY(QString importError READ importError WRITE setImportError NOTIFY importErrorChanged)
public:
    struct Parts {
        HistoryModel* history = nullptr;
        HistoryModel* recordings = nullptr;
        TranscriptionQueue* transcriptions = nullptr;
        EventLog* events = nullptr;
        Panels* panels = nullptr;
        // Shows the Recordings page with this entry selected.
        std::function<void(const QUuid&)> openRecording;
        std::function<QUuid()> newID = [] { return QUuid::createUuid(); };
    };

    // Every pointer but `events` must be set and outlive the import.
    explicit MediaImport(Parts parts, QObject* parent = nullptr);
    // Stops the conversion under way; its batch ends with it.
    ~MediaImport() override;

    // Files accepted and not yet finished, over every batch under way.
    [[nodiscard]] int importing() const { return m_importing; }
    // The messages of the files that failed since it was last set back, one a line; empty when none.
    [[nodiscard]] const QString& importError() const { return m_importError; }
    void setImportError(const QString& error);

    // Whether a URL names a regular local file, by an absolute path, whose extension is an audio or
    // video type.
    [[nodiscard]] static bool isMedia(const QUrl& url);
    // Asks for audio or video files and imports the chosen ones.
    Q_INVOKABLE void chooseFilesToImport();
    // Imports the media among `urls` in their order; returns at once.
    Q_INVOKABLE void importFiles(const QList<QUrl>& urls);

    // Two decimals, half away from zero, as the "import" event carries the duration.
    [[nodiscard]] static double roundedSeconds(double seconds);

    // Ends the conversion under way and refuses new ones, when the application quits.
    void stop();
    // Reports the imports a previous run began and never finished: each gets a failed "import" event
    // and a line in `importError`. Called once the history store is open.
    void reportInterrupted();
    // The note kept beside a partial file while it converts, naming its source.
    [[nodiscard]] static QString noteOf(const QString& partial);

Q_SIGNALS:
    void importingChanged();
    void importErrorChanged();

private:
    static QCoro::Task<void> importBatch(QPointer<MediaImport> self, QList<QUrl> urls);
    static QCoro::Task<std::optional<QUuid>> importFile(QPointer<MediaImport> self, QUrl url);
    void failed(const QString& source, const QString& partial, const QString& reason);
    void addImporting(int count);
    void addError(const QString& message);

    Parts m_parts;
    int m_importing = 0;
    QString m_importError;
    std::stop_source m_stop;
};

}  // namespace quillora
