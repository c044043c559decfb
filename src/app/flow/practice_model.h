#pragma once

#include "kit/dictation/practice_session.h"

#include <QObject>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <memory>
#include <optional>

namespace quillora {

// The Setup page's practice dictation: its text and status sentence, the open practice session and
// the recording of the run in progress. A practice never reaches the history. Main thread.
class PracticeModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString text READ text NOTIFY textChanged)
    Q_PROPERTY(QString message READ message NOTIFY messageChanged)
    Q_PROPERTY(bool running READ running NOTIFY sessionIDChanged)

public:
    struct Audio {
        QUuid id;
        QUrl url;
        friend bool operator==(const Audio&, const Audio&) = default;
    };

    static constexpr const char* unavailableText = "Temporary practice is unavailable.";
    static constexpr const char* transcribingText = "Transcribing your practice\u2026";
    static constexpr const char* recognizedText = "You\u2019ve got it. These words are only a practice preview.";
    static constexpr const char* noSpeechText = "No speech recognized. Try again.";
    static constexpr const char* cancelledText = "Practice cancelled. Use your shortcut to try again.";

    explicit PracticeModel(const QString& directory, QObject* parent = nullptr);

    [[nodiscard]] const QString& text() const { return m_text; }
    void setText(const QString& text);
    [[nodiscard]] const QString& message() const { return m_message; }
    void setMessage(const QString& message);
    [[nodiscard]] const std::optional<QUuid>& sessionID() const { return m_sessionID; }
    void setSessionID(const std::optional<QUuid>& id);
    [[nodiscard]] bool running() const { return m_sessionID.has_value(); }
    [[nodiscard]] PracticeSession* files() const { return m_files.get(); }
    [[nodiscard]] const std::optional<Audio>& audio() const { return m_audio; }
    void setAudio(const std::optional<Audio>& audio);

    void start();
    void discard(const QUuid& recordingID, const QUuid& sessionID);
    std::optional<QUrl> takeAudio(const QUuid& recordingID);
    void finished(const QUuid& recordingID, const QUuid& sessionID, const QString& text);
    // Closes the session's files, empties the text and forgets the session.
    void abandon();

Q_SIGNALS:
    void textChanged();
    void messageChanged();
    void sessionIDChanged();
    void audioChanged();

private:
    QString m_text;
    QString m_message;
    std::optional<QUuid> m_sessionID;
    std::unique_ptr<PracticeSession> m_files;
    std::optional<Audio> m_audio;
};

}  // namespace quillora
