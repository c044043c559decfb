#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace quillora {

// Frame levels of 16 kHz samples: 20 ms frames, whole and without overlap, each
// 10·log10(mean square + 1e-10) dB in f32.
namespace FrameLevels {
[[nodiscard]] inline int frameLength(int sampleRate) { return sampleRate / 50; }
// Empty when the rate is below 50 or there is not one whole frame.
[[nodiscard]] std::vector<float> of(std::span<const float> samples, int sampleRate);
}  // namespace FrameLevels

// Whether a recording holds any speech at all, so silence is answered without decoding.
namespace SpeechPresence {
// True when the loudest frame is below -35 dB and less than 10 dB above the 10th percentile.
[[nodiscard]] bool isAbsent(std::span<const float> samples, int sampleRate);
}  // namespace SpeechPresence

// Cuts long audio into speech parts of bounded length at quiet moments, dropping stretches
// without speech.
namespace SpeechSegmentation {
// A part can be no shorter than three frames, so every cut lies after the start of its chunk.
inline constexpr double minimumSeconds = 0.06;

struct Range {
    std::int64_t lower = 0;
    std::int64_t upper = 0;
    friend bool operator==(const Range&, const Range&) = default;
};

// Half-open sample ranges in order. `maxSeconds` is clamped to at least `minimumSeconds`; a
// length that is not finite gives no parts.
[[nodiscard]] std::vector<Range> parts(std::span<const float> samples, int sampleRate, double maxSeconds);
// The same from the samples' frame levels (`FrameLevels::of`) and their count, so that a long
// recording can be measured a piece at a time.
[[nodiscard]] std::vector<Range> partsOfLevels(std::span<const float> levels, std::int64_t samples, int sampleRate,
                                               double maxSeconds);
}  // namespace SpeechSegmentation

}  // namespace quillora
