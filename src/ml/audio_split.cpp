#include "ml/audio_split.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quillora::ml {
namespace {

std::int64_t toSamples(double seconds, int sampleRate) {
    return std::max<std::int64_t>(0, std::llround(seconds * sampleRate));
}

// The quietest sample of the quietest window (least summed |x|) wholly inside [begin, end).
std::int64_t quietestPoint(std::span<const float> samples, std::int64_t begin, std::int64_t end, std::int64_t window) {
    if (end - begin <= window) {
        window = end - begin;
    }
    double sum = 0.0;
    for (std::int64_t i = begin; i < begin + window; ++i) sum += std::abs(samples[i]);
    double best = sum;
    std::int64_t bestStart = begin;
    for (std::int64_t start = begin + 1; start + window <= end; ++start) {
        sum += std::abs(samples[start + window - 1]) - std::abs(samples[start - 1]);
        if (sum < best) {
            best = sum;
            bestStart = start;
        }
    }
    std::int64_t cut = bestStart;
    for (std::int64_t i = bestStart; i < bestStart + window; ++i) {
        if (std::abs(samples[i]) < std::abs(samples[cut])) cut = i;
    }
    return cut;
}

AudioChunk makeChunk(std::span<const float> samples, std::int64_t begin, std::int64_t end, std::int64_t minimum) {
    std::vector<float> values(samples.begin() + begin, samples.begin() + end);
    if (begin > 0 && static_cast<std::int64_t>(values.size()) < minimum)
        values.resize(static_cast<std::size_t>(minimum), 0.0f);
    const auto length = static_cast<std::int64_t>(values.size());
    return {Array::fromFloats(values, {length}), begin};
}

}  // namespace

std::vector<AudioChunk> splitAudio(std::span<const float> samples, int sampleRate, const AudioSplitSettings& settings) {
    const auto total = static_cast<std::int64_t>(samples.size());
    const std::int64_t chunk = std::max<std::int64_t>(1, toSamples(settings.chunkSeconds, sampleRate));
    const std::int64_t minimum = toSamples(settings.minimumChunkSeconds, sampleRate);
    const std::int64_t expansion = toSamples(settings.searchExpansionSeconds, sampleRate);
    // A sliding sum in doubles stays exact enough; a window under one sample would be no window.
    const std::int64_t window = std::max<std::int64_t>(1, toSamples(settings.minimumWindowSeconds, sampleRate));

    std::vector<AudioChunk> chunks;
    std::int64_t start = 0;
    while (total - start > chunk) {
        const std::int64_t mark = start + chunk;
        // Never cut before the previous cut (or at it), so every chunk holds samples.
        const std::int64_t begin = std::max(start + 1, mark - expansion);
        const std::int64_t end = std::min(total, mark + expansion);
        const std::int64_t cut = begin < end ? quietestPoint(samples, begin, end, window) : mark;
        chunks.push_back(makeChunk(samples, start, cut, minimum));
        start = cut;
    }
    if (start < total) chunks.push_back(makeChunk(samples, start, total, minimum));
    return chunks;
}

}  // namespace quillora::ml
