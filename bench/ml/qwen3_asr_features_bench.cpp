// The speech model's log-mel front end on 5, 30 and 60 s of audio.
// Figures: seconds (processing time per clip), rtf (processing time over audio time).

#include "ml/qwen3_asr_features.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

namespace quillora::ml {
namespace {

void logMelFeatures(benchmark::State& state) {
    const auto audioSeconds = static_cast<double>(state.range(0));
    std::vector<float> samples(static_cast<std::size_t>(audioSeconds * AsrFeatures::sampleRate));
    std::mt19937 generator(7);
    std::normal_distribution<float> noise(0.0f, 0.05f);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = 0.3f * std::sin(0.07f * static_cast<float>(i)) + noise(generator);
    for (auto _ : state) benchmark::DoNotOptimize(preprocessAudio(samples));
    state.counters["seconds"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["rtf"] = benchmark::Counter(static_cast<double>(state.iterations()) * audioSeconds,
                                               benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(logMelFeatures)->Arg(5)->Arg(30)->Arg(60)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace quillora::ml

BENCHMARK_MAIN();
