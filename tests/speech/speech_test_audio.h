#pragma once

#include <QString>

#include <vector>

namespace quillora::test {

// 16 kHz mono samples and the 16-bit WAV files the engine reads them from.
std::vector<float> silence(double seconds);
// A 440 Hz tone at half scale: speech as far as the presence test can tell.
std::vector<float> tone(double seconds);
// Tone for `on` seconds, then silence for `off`, repeated to `seconds`.
std::vector<float> bursts(double seconds, double on, double off);
void writeWav(const QString& path, const std::vector<float>& samples);

}  // namespace quillora::test
