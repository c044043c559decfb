#pragma once

#include <QString>

#include <expected>
#include <span>
#include <vector>

struct sf_private_tag;

namespace quillora {

// The one audio file format of the system: WAVE, linear PCM, 16000 Hz, one channel, 16-bit signed
// little-endian. Float samples outside [-1, 1] are clipped, never wrapped.
namespace RecordingFormat {
inline constexpr int sampleRate = 16000;
inline constexpr int channels = 1;
// Float samples as the file's 16-bit values: scaled by 32768, rounded half away from zero and
// clipped to the 16-bit range.
[[nodiscard]] std::vector<short> pcm(std::span<const float> samples);
// The samples as the file gives them back once written: those values over 32768.
[[nodiscard]] std::vector<float> stored(std::span<const float> samples);
}  // namespace RecordingFormat

// An open recording-format file. Its sizes are final once it is closed (destroyed or `close`).
class RecordingFile {
public:
    [[nodiscard]] static std::expected<RecordingFile, QString> create(const QString& path);

    RecordingFile(RecordingFile&& other) noexcept;
    RecordingFile& operator=(RecordingFile&& other) noexcept;
    RecordingFile(const RecordingFile&) = delete;
    RecordingFile& operator=(const RecordingFile&) = delete;
    ~RecordingFile();

    [[nodiscard]] std::expected<void, QString> write(std::span<const float> samples);
    [[nodiscard]] std::expected<void, QString> write(std::span<const short> samples);
    void close();

private:
    explicit RecordingFile(sf_private_tag* file) : m_file(file) {}
    sf_private_tag* m_file = nullptr;
};

}  // namespace quillora
