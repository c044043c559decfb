#pragma once

#include <QByteArray>
#include <QtEndian>

#include <cstdint>

namespace quillora::test {

// A 16-bit PCM WAV file whose header states `rate` and `channels` and holds `frames` frames of a
// loud ramp: what a header claims is the test's to choose.
inline QByteArray wavBytes(int rate, int channels, std::int64_t frames) {
    const auto le32 = [](QByteArray& out, std::uint32_t value) {
        char bytes[4];
        qToLittleEndian(value, bytes);
        out.append(bytes, 4);
    };
    const auto le16 = [](QByteArray& out, std::uint16_t value) {
        char bytes[2];
        qToLittleEndian(value, bytes);
        out.append(bytes, 2);
    };
    const auto dataBytes = std::uint32_t(frames * channels * 2);
    QByteArray out("RIFF");
    le32(out, 36 + dataBytes);
    out.append("WAVEfmt ");
    le32(out, 16);
    le16(out, 1);
    le16(out, std::uint16_t(channels));
    le32(out, std::uint32_t(rate));
    le32(out, std::uint32_t(rate * channels * 2));
    le16(out, std::uint16_t(channels * 2));
    le16(out, 16);
    out.append("data");
    le32(out, dataBytes);
    for (std::int64_t i = 0; i < frames * channels; ++i)
        le16(out, std::uint16_t(std::int16_t((i * 97) % 16000 - 8000)));
    return out;
}

}  // namespace quillora::test
