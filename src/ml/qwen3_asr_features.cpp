#include "ml/qwen3_asr_features.h"

#include "ml/fft_planning.h"

#include <fftw3.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <numbers>

namespace quillora::ml {
namespace {

constexpr int kBins = AsrFeatures::fftSize / 2 + 1;

double hertzToMel(double hertz) {
    constexpr double linearStep = 200.0 / 3.0;
    constexpr double breakHertz = 1000.0;
    constexpr double breakMel = breakHertz / linearStep;
    if (hertz < breakHertz) return hertz / linearStep;
    return breakMel + std::log(hertz / breakHertz) * (27.0 / std::log(6.4));
}

double melToHertz(double mel) {
    constexpr double linearStep = 200.0 / 3.0;
    constexpr double breakMel = 1000.0 / linearStep;
    if (mel < breakMel) return mel * linearStep;
    return 1000.0 * std::exp((std::log(6.4) / 27.0) * (mel - breakMel));
}

// One triangular filter: its weights over FFT bins [first, first + weights.size()).
struct MelFilter {
    int first = 0;
    std::vector<float> weights;
};

// Slaney-scale triangles from 0 to 8 kHz with area normalisation; only non-zero spans are kept.
std::vector<MelFilter> makeFilters() {
    constexpr int n = AsrFeatures::melBins;
    const double melLow = hertzToMel(0.0);
    const double melHigh = hertzToMel(AsrFeatures::sampleRate / 2.0);
    std::array<double, n + 2> edges{};
    for (int i = 0; i < n + 2; ++i) edges[i] = melToHertz(melLow + (melHigh - melLow) * i / (n + 1));

    std::vector<MelFilter> filters(n);
    for (int m = 0; m < n; ++m) {
        const double norm = 2.0 / (edges[m + 2] - edges[m]);
        std::vector<float> row(kBins);
        int first = kBins;
        int last = -1;
        for (int k = 0; k < kBins; ++k) {
            const double hertz = static_cast<double>(k) * AsrFeatures::sampleRate / AsrFeatures::fftSize;
            const double down = (hertz - edges[m]) / (edges[m + 1] - edges[m]);
            const double up = (edges[m + 2] - hertz) / (edges[m + 2] - edges[m + 1]);
            const double weight = std::max(0.0, std::min(down, up)) * norm;
            row[k] = static_cast<float>(weight);
            if (weight > 0.0) {
                first = std::min(first, k);
                last = k;
            }
        }
        if (last >= first) filters[m] = {first, std::vector<float>(row.begin() + first, row.begin() + last + 1)};
    }
    return filters;
}

std::array<float, AsrFeatures::fftSize> makeWindow() {
    std::array<float, AsrFeatures::fftSize> window{};
    for (int i = 0; i < AsrFeatures::fftSize; ++i)
        window[i] = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * i / AsrFeatures::fftSize));
    return window;
}

struct FftwFree {
    void operator()(void* pointer) const { fftwf_free(pointer); }
};

// Planned once; executing a plan on other arrays is thread-safe.
class Transform {
public:
    Transform() {
        serializeFftPlanning();
        std::unique_ptr<float, FftwFree> in(fftwf_alloc_real(AsrFeatures::fftSize));
        std::unique_ptr<fftwf_complex, FftwFree> out(fftwf_alloc_complex(kBins));
        m_plan = fftwf_plan_dft_r2c_1d(AsrFeatures::fftSize, in.get(), out.get(), FFTW_ESTIMATE);
    }
    Transform(const Transform&) = delete;
    Transform& operator=(const Transform&) = delete;
    ~Transform() { fftwf_destroy_plan(m_plan); }

    void run(float* in, fftwf_complex* out) const { fftwf_execute_dft_r2c(m_plan, in, out); }

private:
    fftwf_plan m_plan = nullptr;
};

const Transform& transform() {
    static const Transform instance;
    return instance;
}

// numpy's "reflect" padding, folding again for clips shorter than the pad.
std::int64_t reflect(std::int64_t index, std::int64_t size) {
    if (size == 1) return 0;
    const std::int64_t period = 2 * (size - 1);
    index %= period;
    if (index < 0) index += period;
    return index < size ? index : period - index;
}

}  // namespace

std::vector<float> logMelFrames(std::span<const float> samples, std::int64_t first, std::int64_t last) {
    static const std::vector<MelFilter> filters = makeFilters();
    static const std::array<float, AsrFeatures::fftSize> window = makeWindow();
    const Transform& fft = transform();

    const auto size = static_cast<std::int64_t>(samples.size());
    last = std::min(last, featureFrameCount(size));
    first = std::clamp<std::int64_t>(first, 0, std::max<std::int64_t>(last, 0));
    constexpr int half = AsrFeatures::fftSize / 2;
    std::vector<float> mel(static_cast<std::size_t>(AsrFeatures::melBins * (last - first)));
    if (last <= first) return mel;

    std::unique_ptr<float, FftwFree> in(fftwf_alloc_real(AsrFeatures::fftSize));
    std::unique_ptr<fftwf_complex, FftwFree> out(fftwf_alloc_complex(kBins));
    std::array<float, kBins> power{};
    for (std::int64_t t = first; t < last; ++t) {
        const std::int64_t begin = t * AsrFeatures::hopLength - half;
        const bool inside = begin >= 0 && begin + AsrFeatures::fftSize <= size;
        for (int i = 0; i < AsrFeatures::fftSize; ++i) {
            const float sample = inside ? samples[begin + i] : samples[reflect(begin + i, size)];
            in.get()[i] = sample * window[i];
        }
        fft.run(in.get(), out.get());
        for (int k = 0; k < kBins; ++k) {
            const float re = out.get()[k][0];
            const float im = out.get()[k][1];
            power[k] = re * re + im * im;
        }
        float* row = mel.data() + (t - first) * AsrFeatures::melBins;
        for (int m = 0; m < AsrFeatures::melBins; ++m) {
            const MelFilter& filter = filters[m];
            float sum = 0.0f;
            for (std::size_t j = 0; j < filter.weights.size(); ++j) sum += filter.weights[j] * power[filter.first + j];
            row[m] = std::log10(std::max(sum, 1e-10f));
        }
    }
    return mel;
}

std::vector<float> normalizedLogMel(std::span<const float> frames, float floor, std::int64_t first, std::int64_t last) {
    constexpr std::int64_t bins = AsrFeatures::melBins;
    const std::int64_t count = std::max<std::int64_t>(last - first, 0);
    std::vector<float> mel(static_cast<std::size_t>(bins * count));
    for (std::int64_t t = 0; t < count; ++t) {
        const float* row = frames.data() + (first + t) * bins;
        for (std::int64_t m = 0; m < bins; ++m) mel[m * count + t] = (std::max(row[m], floor) + 4.0f) / 4.0f;
    }
    return mel;
}

std::vector<float> logMelSpectrogram(std::span<const float> samples) {
    const std::int64_t frames = featureFrameCount(static_cast<std::int64_t>(samples.size()));
    const std::vector<float> raw = logMelFrames(samples, 0, frames);
    if (raw.empty()) return {};
    return normalizedLogMel(raw, logMelFloor(*std::max_element(raw.begin(), raw.end())), 0, frames);
}

AudioFeatures preprocessAudio(std::span<const float> samples) {
    const std::vector<float> mel = logMelSpectrogram(samples);
    const std::int64_t frames = featureFrameCount(static_cast<std::int64_t>(samples.size()));
    const std::vector<std::int32_t> mask(static_cast<std::size_t>(frames), 1);
    return {Array::fromFloats(mel, {1, AsrFeatures::melBins, frames}), Array::fromInts(mask, {1, frames}),
            audioTokenCount(frames)};
}

}  // namespace quillora::ml
