#include "kit/recognition/speech_presence.h"

#include <algorithm>
#include <cmath>

namespace quillora {
namespace {

constexpr int framesPerSecond = 50;
constexpr float absentLoudest = -35;
constexpr float absentSpread = 10;
constexpr int quietRadius = 10;
constexpr int loudFramesNeeded = 12;
constexpr int marginFrames = 15;

struct Spread {
    float loudest;
    float p10;
};

Spread spread(std::vector<float> levels) {
    std::sort(levels.begin(), levels.end());
    return {levels.back(), levels[levels.size() / 10]};
}

float threshold(std::span<const float> levels) {
    const Spread s = spread(std::vector<float>(levels.begin(), levels.end()));
    return std::max(std::min(s.loudest - 30, s.p10 + 10), -60.0f);
}

}  // namespace

std::vector<float> FrameLevels::of(std::span<const float> samples, int sampleRate) {
    if (sampleRate < framesPerSecond) return {};
    const std::size_t frame = std::size_t(frameLength(sampleRate));
    const std::size_t count = samples.size() / frame;
    std::vector<float> levels(count);
    for (std::size_t k = 0; k < count; ++k) {
        float sum = 0;
        for (float sample : samples.subspan(k * frame, frame)) sum += sample * sample;
        levels[k] = 10.0f * std::log10(sum / float(frame) + 1e-10f);
    }
    return levels;
}

bool SpeechPresence::isAbsent(std::span<const float> samples, int sampleRate) {
    const std::vector<float> levels = FrameLevels::of(samples, sampleRate);
    if (levels.empty()) return true;
    const Spread s = spread(levels);
    return s.loudest < absentLoudest && s.loudest - s.p10 < absentSpread;
}

std::vector<SpeechSegmentation::Range> SpeechSegmentation::parts(std::span<const float> samples, int sampleRate,
                                                                 double maxSeconds) {
    return partsOfLevels(FrameLevels::of(samples, sampleRate), std::int64_t(samples.size()), sampleRate, maxSeconds);
}

std::vector<SpeechSegmentation::Range> SpeechSegmentation::partsOfLevels(std::span<const float> levels,
                                                                         std::int64_t samples, int sampleRate,
                                                                         double maxSeconds) {
    // Below three frames a cut could fall on its chunk's start and the cutting would never advance.
    if (!std::isfinite(maxSeconds)) return {};
    maxSeconds = std::max(maxSeconds, minimumSeconds);
    if (levels.empty() || sampleRate < framesPerSecond) return {};
    const float speech = threshold(levels);
    const std::int64_t frames = std::int64_t(levels.size());
    const std::int64_t most = std::max<std::int64_t>(std::int64_t(maxSeconds * framesPerSecond + 1e-9), 3);

    const auto quietness = [&](std::int64_t c) {
        const std::int64_t from = std::max<std::int64_t>(c - quietRadius, 0);
        const std::int64_t to = std::min<std::int64_t>(c + quietRadius, frames);
        double sum = 0;
        for (std::int64_t k = from; k < to; ++k) sum += levels[std::size_t(k)];
        return sum / double(to - from);
    };

    std::vector<std::pair<std::int64_t, std::int64_t>> chunks;
    std::int64_t start = 0;
    while (frames - start > most) {
        std::int64_t cut = start + most / 3;
        double quietest = quietness(cut);
        for (std::int64_t c = cut + 1; c <= start + most - 1; ++c) {
            const double q = quietness(c);
            if (q <= quietest) {  // the later of equal candidates wins
                quietest = q;
                cut = c;
            }
        }
        chunks.emplace_back(start, cut);
        start = cut;
    }
    chunks.emplace_back(start, frames);

    const std::int64_t frame = FrameLevels::frameLength(sampleRate);
    std::vector<Range> ranges;
    for (const auto& [a, b] : chunks) {
        std::int64_t first = -1, last = -1, loud = 0;
        for (std::int64_t k = a; k < b; ++k)
            if (levels[std::size_t(k)] > speech) {
                if (first < 0) first = k;
                last = k;
                ++loud;
            }
        if (loud < loudFramesNeeded) continue;
        const std::int64_t from = std::max(a, first - marginFrames);
        const std::int64_t to = std::min(last + marginFrames + 1, b);
        ranges.push_back({from * frame, to == frames ? samples : to * frame});
    }
    return ranges;
}

}  // namespace quillora
