#pragma once

#include <QObject>
#include <QString>
#include <QUrl>

#include <expected>
#include <memory>

class QAudioSink;

namespace quillora {

class AudioPlayer;

// Told when a player's sound ends, on the main thread. A player reports once.
class AudioPlayerDelegate {
public:
    virtual ~AudioPlayerDelegate() = default;
    virtual void audioPlayerDidFinishPlaying(AudioPlayer& player, bool successfully) = 0;
    virtual void audioPlayerDecodeErrorDidOccur(AudioPlayer& player, const QString& error) = 0;
};

// Plays one sound file on the default output. The file is opened when the player is made, so a
// missing or unreadable file fails there rather than later. Main thread only.
class AudioPlayer : public QObject {
    Q_OBJECT

public:
    // Fails with the reason the file couldn't be read as sound.
    [[nodiscard]] static std::expected<std::unique_ptr<AudioPlayer>, QString> open(const QString& path);
    ~AudioPlayer() override;

    [[nodiscard]] QUrl url() const { return m_url; }
    [[nodiscard]] double duration() const;
    [[nodiscard]] bool isPlaying() const;
    // Not owned; must outlive the player or be cleared first.
    void setDelegate(AudioPlayerDelegate* delegate) { m_delegate = delegate; }

    // Starts from the beginning; false when the output could not be started.
    bool play();
    // Stops without telling the delegate.
    void stop();

private:
    class Source;
    AudioPlayer(QUrl url, std::unique_ptr<Source> source);
    void sinkStateChanged();
    void report(bool decodeError, const QString& error);

    QUrl m_url;
    std::unique_ptr<Source> m_source;
    QAudioSink* m_sink = nullptr;
    AudioPlayerDelegate* m_delegate = nullptr;
    bool m_reported = false;
    bool m_stopping = false;
};

}  // namespace quillora
