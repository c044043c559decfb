// A full-size synthetic Qwen3-ASR-1.7B (8-bit text decoder, bf16 audio tower, random weights in
// memory): features and audio tower on 5, 30 and 60 s, prefill and decode of a 10 s prompt, and a
// whole recognition of 10 s with a 30-token answer.
// Figures: seconds (per clip, prompt or token), tokens_per_second, rtf (processing over audio time).

#include "ml/ops.h"
#include "synthetic_asr_model.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <random>
#include <vector>

namespace quillora::ml {
namespace {

// A sine of amplitude 0.3 with Gaussian noise of deviation 0.05. The step of 0.07 radians per
// sample is about 178 Hz at 16,000 samples a second. The fixed seed gives the same clip on each
// call, so runs stay comparable.
std::vector<float> audioOf(double seconds) {
    std::vector<float> samples(static_cast<std::size_t>(seconds * AsrFeatures::sampleRate));
    std::mt19937 generator(7);
    std::normal_distribution<float> noise(0.0f, 0.05f);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = 0.3f * std::sin(0.07f * static_cast<float>(i)) + noise(generator);
    return samples;
}

// The prompt's ids without a tokenizer: an empty context and a forced language.
std::vector<std::int32_t> promptFor(std::int64_t audioTokens) {
    // Nine ids stand before the audio run and nine after it, so 130 audio tokens make a prompt of
    // 148 ids. When features are passed along with the prompt, audioTokens has to be the count
    // that belongs to them, as in recognition.
    std::vector<std::int32_t> ids = {151644, 8948, 198, 151645, 198, 151644, 872, 198, 151669};
    ids.insert(ids.end(), static_cast<std::size_t>(audioTokens), 151676);
    ids.insert(ids.end(), {151670, 151645, 198, 151644, 77091, 198, 11528, 6364, 151704});
    return ids;
}

// Must run after the benchmark loop, when iterations() holds the final count. A total of 3 s over
// 6 iterations reports 0.5 s; count divides further when one iteration handles several units.
void perIteration(benchmark::State& state, double seconds, double count = 1.0) {
    state.counters["seconds"] = seconds / (static_cast<double>(state.iterations()) * count);
}

double since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void featuresAndEncoder(benchmark::State& state) {
    // Taken before the loop so that building the model, which the first caller in the process pays
    // for, stays out of the timings.
    const auto model = bench::fullSizeModel();
    const std::vector<float> samples = audioOf(static_cast<double>(state.range(0)));
    double seconds = 0.0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const AudioFeatures audio = model->preprocess(samples);
        benchmark::DoNotOptimize(model->audioTower().forward(audio.features));
        seconds += since(start);
    }
    perIteration(state, seconds);
}

void prefill(benchmark::State& state) {
    const auto model = bench::fullSizeModel();
    // The audio run is as long as 10 s of 16 kHz sound would need, yet no features are passed
    // below, so the figure leaves out the audio tower.
    const std::vector<std::int32_t> prompt = promptFor(audioTokenCount(featureFrameCount(10 * 16000)));
    double seconds = 0.0;
    for (auto _ : state) {
        // The forward pass fills the caches, so each iteration needs empty ones. They are made
        // before the clock starts and do not count in the seconds figure.
        KVCaches caches = model->makeCache();
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(model->forward(prompt, nullptr, caches));
        seconds += since(start);
    }
    perIteration(state, seconds);
    state.counters["prompt_tokens"] = static_cast<double>(prompt.size());
}

void decode(benchmark::State& state) {
    const auto model = bench::fullSizeModel();
    KVCaches caches = model->makeCache();
    (void)model->forward(promptFor(130), nullptr, caches);
    const std::int32_t token[] = {42};
    double seconds = 0.0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(model->forward(token, nullptr, caches));
        seconds += since(start);
        // The step's own time is already added; the pause keeps the trim out of the library's
        // timing as well.
        state.PauseTiming();
        for (auto& cache : caches) cache.trim(1);  // every step decodes after the same prompt
        state.ResumeTiming();
    }
    perIteration(state, seconds);
    // Each iteration decodes one token, so 50 iterations in 2 s give 25 tokens per second.
    state.counters["tokens_per_second"] = static_cast<double>(state.iterations()) / seconds;
}

void recognition(benchmark::State& state) {
    constexpr double kAudioSeconds = 10.0;
    constexpr int kAnswerTokens = 30;
    const auto model = bench::fullSizeModel();
    const std::vector<float> samples = audioOf(kAudioSeconds);
    double seconds = 0.0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const AudioFeatures audio = model->preprocess(samples);
        KVCaches caches = model->makeCache();
        auto logits = model->forward(promptFor(audio.audioTokenCount), &audio, caches);
        // Greedy decoding: each pass is fed the best id from the previous logits. No end id is
        // checked, so the answer length stays at 30 whatever the random weights predict; only a
        // pass without logits ends it early.
        for (int i = 0; i < kAnswerTokens && logits; ++i) {
            const std::int32_t next[] = {argmax(*logits).toInts().front()};
            logits = model->forward(next, nullptr, caches);
        }
        benchmark::DoNotOptimize(logits);
        seconds += since(start);
    }
    perIteration(state, seconds);
    // Below 1 is faster than real time: 4 s spent on two 10 s clips gives 0.2.
    state.counters["rtf"] = seconds / (static_cast<double>(state.iterations()) * kAudioSeconds);
}

}  // namespace
}  // namespace quillora::ml

BENCHMARK(quillora::ml::featuresAndEncoder)->Arg(5)->Arg(30)->Arg(60)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(quillora::ml::prefill)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(quillora::ml::decode)->Unit(benchmark::kMillisecond)->UseRealTime();
// The count is fixed at two because one iteration is already a prompt pass and 30 decode passes.
BENCHMARK(quillora::ml::recognition)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK_MAIN();
