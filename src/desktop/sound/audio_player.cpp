#include "desktop/sound/audio_player.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QFile>
#include <QIODevice>
#include <QMediaDevices>

#include <sndfile.h>

#include <algorithm>

namespace quillora {

// Reads the file as 16-bit frames while the sink pulls, so a long recording is never held in memory.
class AudioPlayer::Source : public QIODevice {
public:
    Source(SNDFILE* file, const SF_INFO& info) : m_file(file), m_info(info) {}
    ~Source() override {
        if (m_file) sf_close(m_file);
    }

    [[nodiscard]] int rate() const { return m_info.samplerate; }
    [[nodiscard]] int channels() const { return m_info.channels; }
    [[nodiscard]] double duration() const {
        return m_info.samplerate > 0 ? double(m_info.frames) / m_info.samplerate : 0;
    }
    [[nodiscard]] bool finished() const { return m_ended; }
    [[nodiscard]] const QString& failure() const { return m_failure; }

    bool rewind() {
        m_ended = false;
        m_failure.clear();
        return sf_seek(m_file, 0, SEEK_SET) == 0;
    }

    bool isSequential() const override { return true; }
    bool atEnd() const override { return m_ended || !m_failure.isEmpty(); }
    qint64 bytesAvailable() const override {
        return atEnd() ? 0 : qint64(4096) * frameBytes() + QIODevice::bytesAvailable();
    }

protected:
    qint64 readData(char* data, qint64 maxSize) override {
        if (atEnd()) return 0;
        const sf_count_t frames = maxSize / frameBytes();
        if (frames <= 0) return 0;
        const sf_count_t read = sf_readf_short(m_file, reinterpret_cast<short*>(data), frames);
        if (read < frames) {
            if (sf_error(m_file) != SF_ERR_NO_ERROR) {
                m_failure = QString::fromUtf8(sf_strerror(m_file));
                return -1;
            }
            m_ended = true;
        }
        return read * frameBytes();
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    [[nodiscard]] qint64 frameBytes() const { return qint64(sizeof(short)) * std::max(1, m_info.channels); }

    SNDFILE* m_file;
    SF_INFO m_info;
    bool m_ended = false;
    QString m_failure;
};

std::expected<std::unique_ptr<AudioPlayer>, QString> AudioPlayer::open(const QString& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(QFile::encodeName(path).constData(), SFM_READ, &info);
    if (file == nullptr) return std::unexpected(QString::fromUtf8(sf_strerror(nullptr)));
    if (info.samplerate <= 0 || info.channels <= 0) {
        sf_close(file);
        return std::unexpected(QStringLiteral("The file holds no sound."));
    }
    auto source = std::make_unique<Source>(file, info);
    return std::unique_ptr<AudioPlayer>(new AudioPlayer(QUrl::fromLocalFile(path), std::move(source)));
}

AudioPlayer::AudioPlayer(QUrl url, std::unique_ptr<Source> source)
    : m_url(std::move(url)), m_source(std::move(source)) {}

AudioPlayer::~AudioPlayer() {
    m_delegate = nullptr;
    stop();
}

double AudioPlayer::duration() const { return m_source->duration(); }

bool AudioPlayer::isPlaying() const {
    return m_sink && (m_sink->state() == QAudio::ActiveState || m_sink->state() == QAudio::IdleState) && !m_reported;
}

bool AudioPlayer::play() {
    stop();
    if (!m_source->rewind()) return false;
    m_source->open(QIODevice::ReadOnly);

    QAudioFormat format;
    format.setSampleRate(m_source->rate());
    format.setChannelCount(m_source->channels());
    format.setSampleFormat(QAudioFormat::Int16);
    // With no sound server there is no default output; the sink then fails to open.
    m_sink = new QAudioSink(QMediaDevices::defaultAudioOutput(), format, this);
    connect(m_sink, &QAudioSink::stateChanged, this, &AudioPlayer::sinkStateChanged);
    m_reported = false;
    m_sink->start(m_source.get());
    if (m_sink->error() != QAudio::NoError || m_sink->state() == QAudio::StoppedState) {
        stop();
        return false;
    }
    return true;
}

void AudioPlayer::stop() {
    if (!m_sink) return;
    m_stopping = true;
    m_sink->disconnect(this);
    m_sink->stop();
    delete m_sink;
    m_sink = nullptr;
    m_source->close();
    m_stopping = false;
}

void AudioPlayer::sinkStateChanged() {
    if (!m_sink || m_stopping || m_reported) return;
    const QAudio::State state = m_sink->state();
    const QAudio::Error error = m_sink->error();
    if (!m_source->failure().isEmpty()) {
        report(true, m_source->failure());
    } else if (state == QAudio::IdleState && m_source->finished()) {
        report(false, {});
    } else if (state == QAudio::StoppedState && error != QAudio::NoError) {
        report(true, QStringLiteral("The sound output stopped."));
    }
}

void AudioPlayer::report(bool decodeError, const QString& error) {
    m_reported = true;
    if (!m_delegate) return;
    if (decodeError)
        m_delegate->audioPlayerDecodeErrorDidOccur(*this, error);
    else
        m_delegate->audioPlayerDidFinishPlaying(*this, true);
}

}  // namespace quillora
