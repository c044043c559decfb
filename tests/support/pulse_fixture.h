#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <cstdint>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace quillora::test {

// A private PulseAudio daemon for one test suite, with a null output, a silent source "quiet" and a
// pipe source "speech" that plays whatever `feed` writes into it. While it lives, this process's
// sound clients talk to it; destroying it stops the daemon and restores the environment.
class PulseFixture {
public:
    static constexpr const char* quietSource = "quiet";
    static constexpr const char* speechSource = "speech";
    static constexpr int speechRate = 22050;

    // Empty, with `problem` set, when the daemon doesn't come up within its time-out.
    [[nodiscard]] static std::unique_ptr<PulseFixture> start(QString* problem);
    ~PulseFixture();
    PulseFixture(const PulseFixture&) = delete;
    PulseFixture& operator=(const PulseFixture&) = delete;

    [[nodiscard]] QString server() const { return m_server; }
    [[nodiscard]] qint64 daemonPid() const { return m_daemon.processId(); }

    // `pactl` against this daemon, with a 10 s time-out; false when it fails.
    bool pactl(const QStringList& arguments, QString* output = nullptr) const;
    [[nodiscard]] std::optional<std::uint32_t> loadModule(const QString& name, const QStringList& arguments) const;
    bool unloadModule(std::uint32_t module) const;

    // espeak-ng's speech for `text`: 16-bit mono at `speechRate`.
    [[nodiscard]] static std::vector<std::int16_t> speech(const QString& text);
    // Writes the samples into the speech source at real-time pace on a thread of its own; join it
    // to wait for the end, or drop it to stop early.
    [[nodiscard]] std::jthread feed(std::vector<std::int16_t> samples) const;

private:
    PulseFixture() = default;

    QTemporaryDir m_folder;
    QProcess m_daemon;
    QString m_server;
    QString m_fifo;
    std::optional<QByteArray> m_previousServer;
    std::optional<QByteArray> m_previousClientConfig;
};

}  // namespace quillora::test
