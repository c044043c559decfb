#include "support/wav_probe.h"

#include <QFile>

#include <sndfile.h>

#include <cmath>
#include <numbers>

namespace quillora::test {

WavProbe WavProbe::read(const QString& path) {
    WavProbe probe;
    QFile file(path);
    if (file.open(QIODevice::ReadOnly)) probe.bytes = file.readAll();
    SF_INFO info{};
    SNDFILE* sound = sf_open(QFile::encodeName(path).constData(), SFM_READ, &info);
    if (!sound) return probe;
    probe.rate = info.samplerate;
    probe.channels = info.channels;
    probe.format = info.format;
    probe.samples.resize(std::size_t(info.frames) * std::size_t(info.channels));
    sf_readf_float(sound, probe.samples.data(), info.frames);
    sf_close(sound);
    return probe;
}

std::uint32_t WavProbe::word(int offset) const {
    if (bytes.size() < offset + 4) return 0;
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.constData()) + offset;
    return std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 | std::uint32_t(b[3]) << 24;
}

std::uint16_t WavProbe::half(int offset) const {
    if (bytes.size() < offset + 2) return 0;
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.constData()) + offset;
    return std::uint16_t(b[0] | b[1] << 8);
}

double WavProbe::rms(std::size_t from, std::size_t to) const {
    to = std::min(to, samples.size());
    if (to <= from) return 0;
    double sum = 0;
    for (std::size_t i = from; i < to; ++i) sum += double(samples[i]) * samples[i];
    return std::sqrt(sum / double(to - from));
}

double WavProbe::amplitudeAt(double hz, std::size_t from, std::size_t to) const {
    to = std::min(to, samples.size());
    if (to <= from || rate == 0) return 0;
    const double k = 2 * std::cos(2 * std::numbers::pi * hz / rate);
    double s1 = 0, s2 = 0;
    for (std::size_t i = from; i < to; ++i) {
        const double s = samples[i] + k * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    const double power = s1 * s1 + s2 * s2 - k * s1 * s2;
    return 2 * std::sqrt(std::max(power, 0.0)) / double(to - from);
}

QString recordingHeaderProblem(const WavProbe& p) {
    if (p.bytes.size() < 44) return "shorter than a header";
    if (p.bytes.left(4) != "RIFF" || p.bytes.mid(8, 4) != "WAVE") return "not RIFF/WAVE";
    if (p.word(4) != std::uint32_t(p.bytes.size() - 8)) return "RIFF size is not the file size - 8";
    if (p.bytes.mid(12, 4) != "fmt " || p.word(16) != 16) return "no 16-byte fmt chunk first";
    if (p.half(20) != 1) return "not linear PCM";
    if (p.half(22) != 1) return "not one channel";
    if (p.word(24) != 16000) return "not 16000 Hz";
    if (p.word(28) != 32000 || p.half(32) != 2) return "byte rate or block align wrong";
    if (p.half(34) != 16) return "not 16-bit";
    if (p.bytes.mid(36, 4) != "data") return "no data chunk after fmt";
    if (p.word(40) != std::uint32_t(p.bytes.size() - 44)) return "data size is not the rest of the file";
    return {};
}

}  // namespace quillora::test
