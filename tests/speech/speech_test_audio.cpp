#include "speech_test_audio.h"

#include <QFile>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>

namespace quillora::test {
namespace {

constexpr int rate = 16000;

void put(QByteArray& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.append(char((value >> (8 * i)) & 0xFF));
}

}  // namespace

std::vector<float> silence(double seconds) { return std::vector<float>(std::size_t(seconds * rate), 0.0f); }

std::vector<float> tone(double seconds) { return bursts(seconds, seconds, 0); }

std::vector<float> bursts(double seconds, double on, double off) {
    std::vector<float> samples(std::size_t(seconds * rate));
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const double t = double(i) / rate;
        const bool loud = std::fmod(t, on + off) < on;
        samples[i] = loud ? float(0.5 * std::sin(2 * std::numbers::pi * 440 * t)) : 0.0f;
    }
    return samples;
}

void writeWav(const QString& path, const std::vector<float>& samples) {
    QByteArray data;
    for (float sample : samples)
        put(data, std::uint16_t(std::int16_t(std::lround(std::clamp(sample, -1.0f, 1.0f) * 32767))), 2);
    QByteArray wav("RIFF");
    put(wav, std::uint32_t(36 + data.size()), 4);
    wav.append("WAVEfmt ");
    put(wav, 16, 4);
    put(wav, 1, 2);  // PCM
    put(wav, 1, 2);  // mono
    put(wav, rate, 4);
    put(wav, rate * 2, 4);
    put(wav, 2, 2);
    put(wav, 16, 2);
    wav.append("data");
    put(wav, std::uint32_t(data.size()), 4);
    wav.append(data);
    QFile file(path);
    if (file.open(QIODevice::WriteOnly)) file.write(wav);
}

}  // namespace quillora::test
