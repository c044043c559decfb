#pragma once

#include "ml/array.h"

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

namespace quillora::ml {

// The speech model's log-mel front end: 16 kHz mono samples in [-1, 1] to 128 mel bins every 10 ms.
namespace AsrFeatures {
inline constexpr int sampleRate = 16000;
inline constexpr int melBins = 128;
inline constexpr int fftSize = 400;
inline constexpr int hopLength = 160;
}  // namespace AsrFeatures

// What the model takes for one chunk of audio.
struct AudioFeatures {
    Array features;     // f32 [1, 128, T]
    Array featureMask;  // i32 [1, T], 1 for every valid frame
    std::int64_t audioTokenCount = 0;
};

// Frames the extractor keeps for `sampleCount` samples: the centred STFT's last frame is dropped.
[[nodiscard]] constexpr std::int64_t featureFrameCount(std::int64_t sampleCount) {
    return sampleCount < 0 ? 0 : sampleCount / AsrFeatures::hopLength;
}

// Audio tokens the encoder makes from `frames` feature frames: 13 per full 100-frame chunk, and
// three stride-2 convolutions' worth of the remainder.
[[nodiscard]] constexpr std::int64_t audioTokenCount(std::int64_t frames) {
    if (frames <= 0) return 0;
    const auto halve = [](std::int64_t n) { return (n - 1) / 2 + 1; };
    const std::int64_t rest = frames % 100;
    return 13 * (frames / 100) + (rest == 0 ? 0 : halve(halve(halve(rest))));
}

// Frames whose samples all lie inside a recording of `sampleCount` samples; they stay the same
// however the recording goes on. The last frames fold the recording's end back and do not.
[[nodiscard]] constexpr std::int64_t settledFrameCount(std::int64_t sampleCount) {
    const std::int64_t reach = sampleCount - AsrFeatures::fftSize / 2;
    return reach < 0 ? 0 : std::min(featureFrameCount(sampleCount), reach / AsrFeatures::hopLength + 1);
}

// The lowest log-mel value kept: 8 below the recording's largest.
[[nodiscard]] constexpr float logMelFloor(float largest) { return largest - 8.0f; }

// Log-mel frames [first, last) of the recording before the floor, frame by frame: row-major
// [last - first, 128] of log10 power.
[[nodiscard]] std::vector<float> logMelFrames(std::span<const float> samples, std::int64_t first, std::int64_t last);

// Frames [first, last) of frame-major `frames` floored and scaled as the model takes them,
// row-major [128, last - first].
[[nodiscard]] std::vector<float> normalizedLogMel(std::span<const float> frames, float floor, std::int64_t first,
                                                  std::int64_t last);

// Normalised log-mel spectrogram, row-major [128, T] with T = featureFrameCount(samples.size()).
[[nodiscard]] std::vector<float> logMelSpectrogram(std::span<const float> samples);

// Features, mask and token count for one chunk.
[[nodiscard]] AudioFeatures preprocessAudio(std::span<const float> samples);

}  // namespace quillora::ml
