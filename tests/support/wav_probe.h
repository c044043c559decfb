#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <vector>

namespace quillora::test {

// A recording read back from disk: its raw header bytes and its samples as floats.
struct WavProbe {
    QByteArray bytes;
    int rate = 0;
    int channels = 0;
    int format = 0;  // libsndfile's SF_FORMAT_* word
    std::vector<float> samples;

    [[nodiscard]] static WavProbe read(const QString& path);
    [[nodiscard]] double seconds() const { return rate ? double(samples.size()) / rate : 0; }
    [[nodiscard]] std::uint32_t word(int offset) const;
    [[nodiscard]] std::uint16_t half(int offset) const;
    [[nodiscard]] double rms(std::size_t from = 0, std::size_t to = SIZE_MAX) const;
    // Strength of one frequency (Goertzel), as an amplitude.
    [[nodiscard]] double amplitudeAt(double hz, std::size_t from = 0, std::size_t to = SIZE_MAX) const;
};

// Checks the canonical 44-byte header of a 16 kHz mono 16-bit PCM WAVE file; "" when it holds.
[[nodiscard]] QString recordingHeaderProblem(const WavProbe& probe);

}  // namespace quillora::test
