#pragma once

#include <QByteArray>
#include <QFuture>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <stop_token>
#include <vector>

namespace quillora {

// Why an import failed; `description` is the sentence the user sees.
class AudioImportError {
public:
    // `noSpeech`: the file's audio lasts long enough, but nothing of it could be decoded into sound.
    enum class Kind { unreadable, noAudio, tooShort, noSpeech, notEnoughSpace };

    [[nodiscard]] static AudioImportError unreadable(QString message) { return {Kind::unreadable, std::move(message)}; }
    [[nodiscard]] static AudioImportError noAudio() { return {Kind::noAudio, {}}; }
    [[nodiscard]] static AudioImportError tooShort() { return {Kind::tooShort, {}}; }
    [[nodiscard]] static AudioImportError noSpeech() { return {Kind::noSpeech, {}}; }
    // The converted file would not fit: `needed` bytes against the `available` ones.
    [[nodiscard]] static AudioImportError notEnoughSpace(std::int64_t needed, std::int64_t available) {
        AudioImportError error(Kind::notEnoughSpace, {});
        error.m_needed = needed;
        error.m_available = available;
        return error;
    }

    [[nodiscard]] Kind kind() const { return m_kind; }
    [[nodiscard]] const QString& message() const { return m_message; }
    [[nodiscard]] std::int64_t needed() const { return m_needed; }
    [[nodiscard]] std::int64_t available() const { return m_available; }
    [[nodiscard]] QString errorDescription() const;
    bool operator==(const AudioImportError&) const = default;

private:
    AudioImportError(Kind kind, QString message) : m_kind(kind), m_message(std::move(message)) {}
    Kind m_kind;
    QString m_message;
    std::int64_t m_needed = 0;
    std::int64_t m_available = 0;
};

// Turns any audio or video file FFmpeg can read into a recording-format file, with every audio
// track mixed into one channel.
namespace AudioImport {

inline constexpr int sampleRate = 16000;
inline constexpr double tooShortSeconds = 0.25;
// The source rates read; outside them a file is refused as unreadable.
inline constexpr int lowestSourceRate = 1000;
inline constexpr int highestSourceRate = 768000;
// Free space a conversion leaves on the destination's file system, so the history can still save.
inline constexpr std::int64_t spaceReserve = 1 << 20;
// Bytes the tracks' decoded samples may take together while they wait to be mixed, and the
// seconds each track must at least be able to run ahead of the others within it: a file with
// more tracks than that allows is refused.
inline constexpr std::size_t bufferBudget = std::size_t(64) << 20;
inline constexpr std::size_t shortestLag = 2;
[[nodiscard]] std::size_t mostTracks();

using Outcome = std::expected<double, AudioImportError>;

// What a conversion held at most in its tracks' buffers.
struct Usage {
    std::size_t peakBufferedBytes = 0;
};

// Writes `destination` and gives its duration in seconds. Runs on a background thread that the
// caller's cancellation does not stop; `stop` ends it early, as a failure. Only a regular local file
// is read, and only through the file protocol. On any failure no destination file is left behind.
[[nodiscard]] QFuture<Outcome> convert(const QString& source, const QString& destination, std::stop_token stop = {});
// The same for a source named by its path's bytes, which need not be UTF-8.
[[nodiscard]] QFuture<Outcome> convert(const QByteArray& source, const QString& destination, std::stop_token stop = {});

// The same, on the calling thread.
[[nodiscard]] Outcome convertNow(const QString& source, const QString& destination, std::stop_token stop = {},
                                 Usage* usage = nullptr);
[[nodiscard]] Outcome convertNow(const QByteArray& source, const QString& destination, std::stop_token stop = {},
                                 Usage* usage = nullptr);

// Why the source, by its path's bytes, cannot be read at all (it is missing or no regular file),
// or nothing.
[[nodiscard]] std::optional<AudioImportError> unopenable(const QByteArray& source);

// The source's audio mixed the same way, as 16 kHz samples in memory, for a file that is not in
// the recording format; no destination, and no length too short.
[[nodiscard]] std::expected<std::vector<float>, AudioImportError> decodeNow(const QByteArray& source,
                                                                            std::stop_token stop = {});

}  // namespace AudioImport

}  // namespace quillora
