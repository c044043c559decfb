#include "audio/recording_format.h"

#include "foundation/private_files.h"

#include <QFile>

#include <sndfile.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <utility>

namespace quillora {

std::vector<short> RecordingFormat::pcm(std::span<const float> samples) {
    std::vector<short> out(samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i) {
        // Scaled by 2^15 as libsndfile does when it clips, so that reading a file and writing its
        // samples again gives the same values; lround, unlike lrint, holds whatever rounding mode
        // the writing thread runs in.
        const float scaled = std::isnan(samples[i]) ? 0.0f : samples[i] * 32768.0f;
        out[i] = scaled >= 32767.0f ? short(32767) : scaled <= -32768.0f ? short(-32768) : short(std::lround(scaled));
    }
    return out;
}

std::vector<float> RecordingFormat::stored(std::span<const float> samples) {
    const std::vector<short> values = pcm(samples);
    std::vector<float> out(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) out[i] = float(values[i]) / 32768.0f;
    return out;
}

std::expected<RecordingFile, QString> RecordingFile::create(const QString& path) {
    SF_INFO info{};
    info.samplerate = RecordingFormat::sampleRate;
    info.channels = RecordingFormat::channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    // Recordings are the owner's only, whatever the umask.
    const int fd = PrivateFiles::createFile(path);
    if (fd < 0) return std::unexpected(QString::fromLocal8Bit(std::strerror(errno)));
    SNDFILE* file = sf_open_fd(fd, SFM_WRITE, &info, SF_TRUE);
    if (file == nullptr) return std::unexpected(QString::fromUtf8(sf_strerror(nullptr)));
    // Without clipping, libsndfile wraps out-of-range floats into loud clicks.
    sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    return RecordingFile(file);
}

RecordingFile::RecordingFile(RecordingFile&& other) noexcept : m_file(std::exchange(other.m_file, nullptr)) {}

RecordingFile& RecordingFile::operator=(RecordingFile&& other) noexcept {
    if (this != &other) {
        close();
        m_file = std::exchange(other.m_file, nullptr);
    }
    return *this;
}

RecordingFile::~RecordingFile() { close(); }

void RecordingFile::close() {
    if (m_file) sf_close(std::exchange(m_file, nullptr));
}

std::expected<void, QString> RecordingFile::write(std::span<const float> samples) {
    // Converted here, not by libsndfile, so that `RecordingFormat::stored` is what the file holds.
    return write(RecordingFormat::pcm(samples));
}

std::expected<void, QString> RecordingFile::write(std::span<const short> samples) {
    const auto count = static_cast<sf_count_t>(samples.size());
    if (sf_writef_short(m_file, samples.data(), count) != count)
        return std::unexpected(QString::fromUtf8(sf_strerror(m_file)));
    return {};
}

}  // namespace quillora
