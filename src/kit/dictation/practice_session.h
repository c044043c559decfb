#pragma once

#include <QHash>
#include <QSet>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <expected>
#include <memory>
#include <optional>
#include <system_error>

namespace quillora {

// Keeps the audio files of practice dictations, which never enter the history: hands out their
// names, deletes them once they are no longer needed, and sweeps up what an earlier process left.
//
// The folder is private: created with mode 0700, refused when it is a symbolic link or belongs to
// someone else, and every deletion goes through the folder's own descriptor, touches regular
// files only and never follows a link. Main thread only.
class PracticeSession {
public:
    // A per-user folder under $XDG_RUNTIME_DIR; without a usable one, under the user's cache folder.
    [[nodiscard]] static QString defaultDirectory();

    // Fails with the file system's error when the folder cannot be made or is not private.
    [[nodiscard]] static std::expected<std::unique_ptr<PracticeSession>, std::error_code> create(
        const QString& directory);

    ~PracticeSession();
    PracticeSession(const PracticeSession&) = delete;
    PracticeSession& operator=(const PracticeSession&) = delete;

    [[nodiscard]] const std::optional<QUuid>& id() const { return m_id; }
    [[nodiscard]] const QString& transcript() const { return m_transcript; }
    [[nodiscard]] QUrl directory() const { return QUrl::fromLocalFile(m_directory); }

    // Starts a new run, ending any earlier one first.
    QUuid begin();
    // Ends the run and deletes every named recording that is not pinned.
    void close();
    // "<directory>/<RECORDING-ID>.wav"; the file itself is not created.
    QUrl audioURL(const QUuid& recordingID);
    // A pinned recording is still being captured or transcribed: `close` keeps its file.
    void pin(const QUuid& recordingID);
    // Keeps the text when the run is current, then unpins and deletes the recording.
    void finish(const QUuid& recordingID, const QUuid& sessionID, const std::optional<QString>& text);
    [[nodiscard]] bool accepts(const QUuid& sessionID) const { return m_id && *m_id == sessionID; }

private:
    PracticeSession(QString directory, int directoryFd);

    // Removes the named recording. False only when a file is still there after trying.
    bool removeFile(const QString& fileName);
    void sweepLeftovers();

    std::optional<QUuid> m_id;
    QString m_transcript;
    QString m_directory;
    int m_directoryFd = -1;
    QHash<QUuid, QString> m_files;  // recording id → file name inside the folder
    QSet<QUuid> m_inFlight;
};

}  // namespace quillora
