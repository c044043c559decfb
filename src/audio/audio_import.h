#pragma once

#include <QFuture>
#include <QString>

#include <expected>

namespace quillora {

// Why an import failed; `description` is the sentence the user sees.
class AudioImportError {
public:
    enum class Kind { unreadable, noAudio, tooShort };

    [[nodiscard]] static AudioImportError unreadable(QString message) { return {Kind::unreadable, std::move(message)}; }
    [[nodiscard]] static AudioImportError noAudio() { return {Kind::noAudio, {}}; }
    [[nodiscard]] static AudioImportError tooShort() { return {Kind::tooShort, {}}; }

    [[nodiscard]] Kind kind() const { return m_kind; }
    [[nodiscard]] const QString& message() const { return m_message; }
    [[nodiscard]] QString description() const;
    bool operator==(const AudioImportError&) const = default;

private:
    AudioImportError(Kind kind, QString message) : m_kind(kind), m_message(std::move(message)) {}
    Kind m_kind;
    QString m_message;
};

// Turns any audio or video file FFmpeg can read into a recording-format file, with every audio
// track mixed into one channel.
namespace AudioImport {

inline constexpr int sampleRate = 16000;
inline constexpr double tooShortSeconds = 0.25;

using Outcome = std::expected<double, AudioImportError>;

// Writes `destination` and gives its duration in seconds. Runs on a background thread that the
// caller's cancellation does not stop; on any failure no destination file is left behind.
[[nodiscard]] QFuture<Outcome> convert(const QString& source, const QString& destination);

// The same, on the calling thread.
[[nodiscard]] Outcome convertNow(const QString& source, const QString& destination);

}  // namespace AudioImport

}  // namespace quillora
