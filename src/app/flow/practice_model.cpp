#include "app/flow/practice_model.h"

#include <QString>

namespace quillora {

PracticeModel::PracticeModel(const QString& directory, QObject* parent) : QObject(parent) {
    auto created = PracticeSession::create(directory);
    if (created) {
        m_files = std::move(*created);
    } else {
        m_message =
            QStringLiteral("Temporary practice is unavailable: ") + QString::fromStdString(created.error().message());
    }
}

void PracticeModel::setText(const QString& text) {
    if (m_text == text) return;
    m_text = text;
    Q_EMIT textChanged();
}

void PracticeModel::setMessage(const QString& message) {
    if (m_message == message) return;
    m_message = message;
    Q_EMIT messageChanged();
}

void PracticeModel::setSessionID(const std::optional<QUuid>& id) {
    if (m_sessionID == id) return;
    m_sessionID = id;
    Q_EMIT sessionIDChanged();
}

void PracticeModel::setAudio(const std::optional<Audio>& audio) {
    if (m_audio == audio) return;
    m_audio = audio;
    Q_EMIT audioChanged();
}

void PracticeModel::start() {
    setText(QString());
    if (!m_files) {
        setMessage(QString::fromUtf8(unavailableText));
        return;
    }
    m_files->close();
    // The session hands out the new id; it is also the model's.
    setSessionID(m_files->begin());
    setMessage(QString());
}

void PracticeModel::discard(const QUuid& recordingID, const QUuid& sessionID) {
    if (m_audio && m_audio->id == recordingID) setAudio(std::nullopt);
    if (m_files) m_files->finish(recordingID, sessionID, std::nullopt);
}

std::optional<QUrl> PracticeModel::takeAudio(const QUuid& recordingID) {
    if (!m_audio || m_audio->id != recordingID) return std::nullopt;
    const QUrl url = m_audio->url;
    setAudio(std::nullopt);
    return url;
}

void PracticeModel::finished(const QUuid& recordingID, const QUuid& sessionID, const QString& text) {
    if (m_files) m_files->finish(recordingID, sessionID, text);
    setText(text);
    setMessage(QString::fromUtf8(text.isEmpty() ? noSpeechText : recognizedText));
}

void PracticeModel::abandon() {
    if (m_files) m_files->close();
    setText(QString());
    setSessionID(std::nullopt);
}

}  // namespace quillora
