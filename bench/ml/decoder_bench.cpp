// Decode and prefill speed of full-size Qwen3 decoders with random weights held in memory, and the
// decode speed as a share of what the memory bandwidth allows: bound_ratio is tokens/s over the
// measured bandwidth divided by the bytes one decode step must read (every weight the step uses,
// the output table once, and the keys and values in the caches); barriers_per_token counts the
// waits for all pool threads a step pays.

#include "memory_bandwidth.h"
#include "ml/decoder/attention.h"
#include "ml/decoder/qwen3_model.h"
#include "ml/thread_pool.h"
#include "synthetic_decoder.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <vector>

namespace {

using namespace quillora::ml;

struct Shape {
    const char* name;
    std::int64_t hidden, intermediate;
    int layers, heads, kvHeads;
    double theta;
    int bits;
};

const Shape kLanguageModel{"qwen3-4b-4bit", 2560, 9728, 36, 32, 8, 5e6, 4};
const Shape kSpeechDecoder{"qwen3-asr-1.7b-text-8bit", 2048, 6144, 28, 16, 8, 1e6, 8};

std::shared_ptr<Qwen3Model> build(const Shape& shape) {
    static std::map<const Shape*, std::shared_ptr<Qwen3Model>> cache;
    if (const auto found = cache.find(&shape); found != cache.end()) return found->second;
    Qwen3Config config;
    config.hiddenSize = shape.hidden;
    config.intermediateSize = shape.intermediate;
    config.layerCount = shape.layers;
    config.headCount = shape.heads;
    config.kvHeadCount = shape.kvHeads;
    config.headDim = 128;
    config.vocabularySize = 151936;
    config.ropeTheta = shape.theta;
    config.quantization.defaults = {64, shape.bits};

    bench::Words words;
    std::map<std::string, Array> tensors;
    bench::addDecoderTensors(tensors, config, words);
    auto model = Qwen3Model::fromTensors(tensors, config);
    if (!model) std::abort();
    return cache[&shape] = *model;
}

// Bytes a decode step at `context` reads: every parameter of the model (a tied table serves as
// the output layer, so it is read whole once), but of an untied input table only one row, and
// the keys and values of the context and the new token.
double bytesPerToken(const Qwen3Model& model, std::int64_t context) {
    double bytes = 0.0;
    double inputTable = 0.0;
    for (const auto& [path, array] : model.parameters()) {
        bytes += static_cast<double>(array.nbytes());
        if (path.starts_with("model.embed_tokens.")) inputTable += static_cast<double>(array.nbytes());
    }
    const auto& config = model.config();
    if (model.child("lm_head") != nullptr)
        bytes -= inputTable * (1.0 - 1.0 / static_cast<double>(config.vocabularySize));
    const double cache = 2.0 * static_cast<double>(config.layerCount) * config.kvHeadCount *
                         static_cast<double>(config.headDim) * sizeof(float);
    return bytes + cache * static_cast<double>(context + 1);
}

void decode(benchmark::State& state, const Shape* shape) {
    const auto model = build(*shape);
    const auto context = state.range(0);
    KVCaches caches = model->makeCaches();
    std::vector<std::int32_t> prompt(static_cast<std::size_t>(context), 100);
    for (std::size_t begin = 0; begin < prompt.size(); begin += 512) {
        const auto end = std::min(prompt.size(), begin + 512);
        (void)model->forward(std::span(prompt).subspan(begin, end - begin), caches, {});
    }
    const std::int32_t token[] = {42};
    const std::int64_t last[] = {-1};
    (void)bench::measureMemoryBandwidthGBps();
    (void)model->forward(token, caches, last);  // warm-up: the first step after building runs cold
    for (auto& cache : caches) cache.trim(1);
    double seconds = 0.0;
    std::uint64_t barriers = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const std::uint64_t jobs = ThreadPool::shared().jobsHandedOut();
        benchmark::DoNotOptimize(model->forward(token, caches, last));
        barriers += ThreadPool::shared().jobsHandedOut() - jobs;
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.PauseTiming();
        for (auto& cache : caches) cache.trim(1);  // every step decodes at the same context
        state.ResumeTiming();
    }
    (void)bench::measureMemoryBandwidthGBps();  // the bound is the best bandwidth seen around the run
    const double bound = bench::memoryBandwidthGBps() * 1e9 / bytesPerToken(*model, context);
    const double tokensPerSecond = static_cast<double>(state.iterations()) / seconds;
    state.counters["tokens_per_second"] = tokensPerSecond;
    state.counters["bound_ratio"] = tokensPerSecond / bound;
    state.counters["bandwidth_GBps"] = bench::memoryBandwidthGBps();
    state.counters["barriers_per_token"] =
        static_cast<double>(barriers) / static_cast<double>(std::max<benchmark::IterationCount>(1, state.iterations()));
}

void prefill(benchmark::State& state, const Shape* shape) {
    const auto model = build(*shape);
    const std::vector<std::int32_t> prompt(512, 100);
    const std::int64_t last[] = {-1};
    for (auto _ : state) {
        KVCaches caches = model->makeCaches();
        benchmark::DoNotOptimize(model->forward(prompt, caches, last));
    }
    state.counters["tokens_per_second"] =
        benchmark::Counter(512.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// One checking pass over n tokens after a context of 600 positions, with the logits of every row
// as one-token steps give them: what checking a guess of n - 1 tokens costs. cost_ratio is its
// time over that of a one-token step, from the same run. Under a load average of 16 to 23 on 8
// cores: 2 rows 2.0, 5 rows 2.1, 12 rows 3.7, 17 rows 8.4 (noisy).
void verify(benchmark::State& state, const Shape* shape) {
    const auto model = build(*shape);
    const auto n = state.range(0);
    KVCaches caches = model->makeCaches();
    const std::vector<std::int32_t> prompt(600, 100);
    (void)model->forward(prompt, caches, {});
    const std::vector<std::int32_t> tokens(static_cast<std::size_t>(n), 42);
    const std::int32_t one[] = {42};
    const std::int64_t last[] = {-1};
    const auto timed = [&](bool checking) {
        const auto start = std::chrono::steady_clock::now();
        if (checking)
            benchmark::DoNotOptimize(model->forwardSteps(tokens, caches));
        else
            benchmark::DoNotOptimize(model->forward(one, caches, last));
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        for (auto& cache : caches) cache.trim(checking ? n : 1);
        return seconds;
    };
    (void)timed(true);  // warm-up
    double many = 0.0;
    double single = 0.0;
    for (auto _ : state) {
        many += timed(true);
        state.PauseTiming();
        single += timed(false);
        state.ResumeTiming();
    }
    state.counters["pass_ms"] = many * 1e3 / static_cast<double>(state.iterations());
    state.counters["cost_ratio"] = many / single;
}

// One layer's attention of the language model's shape (32 query heads over 8 KV heads of 128):
// n query rows after `first` cached positions.
void attention(benchmark::State& state) {
    const std::int64_t n = state.range(0);
    const std::int64_t first = state.range(1);
    constexpr int kHeads = 32;
    constexpr int kKvHeads = 8;
    constexpr std::int64_t kDim = 128;
    std::mt19937 random(2);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    auto randomRows = [&](std::int64_t count) {
        std::vector<float> rows(static_cast<std::size_t>(count));
        for (auto& value : rows) value = uniform(random);
        return rows;
    };
    KVCache cache(kKvHeads, kDim);
    const auto keys = randomRows((first + n) * kKvHeads * kDim);
    const auto values = randomRows((first + n) * kKvHeads * kDim);
    cache.append(keys.data(), values.data(), first + n);
    const auto queries = randomRows(n * kHeads * kDim);
    std::vector<float> out(queries.size());
    for (auto _ : state) {
        attend(queries.data(), n, kHeads, cache, out.data());
        benchmark::DoNotOptimize(out.data());
    }
    // Causal: row t sees first + t + 1 positions; a multiply-add each for scores and for values.
    const double pairs =
        static_cast<double>(n) * static_cast<double>(first) + static_cast<double>(n) * static_cast<double>(n + 1) / 2.0;
    state.counters["GFLOPs"] = benchmark::Counter(
        4.0 * pairs * kHeads * kDim * 1e-9 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// One decode step's attention over a model's every layer at `context` cached positions, the
// layers taken in turn as a step takes them: together the caches far outgrow the last-level
// cache, so each is read from memory as in decoding (one layer alone stays cached). GBps is the
// keys and values read per second; bandwidth_ratio its share of the measured bandwidth.
void layerAttention(benchmark::State& state, const Shape* shape) {
    const std::int64_t context = state.range(0);
    constexpr std::int64_t kDim = 128;
    bench::Words words;
    const auto fill = [&](std::vector<float>& rows) {
        for (auto& value : rows) value = static_cast<float>(words() >> 8) * 0x1p-23f - 1.0f;
    };
    // Filled a block at a time: a whole model's keys at once would double the memory taken.
    constexpr std::int64_t kChunk = 256;
    std::vector<float> keys(static_cast<std::size_t>(kChunk * shape->kvHeads * kDim));
    std::vector<float> values(keys.size());
    std::vector<KVCache> caches(static_cast<std::size_t>(shape->layers), KVCache(shape->kvHeads, kDim));
    for (auto& cache : caches)
        for (std::int64_t done = 0; done < context + 1; done += kChunk) {
            fill(keys);
            fill(values);
            cache.append(keys.data(), values.data(), std::min(kChunk, context + 1 - done));
        }
    std::vector<float> queries(static_cast<std::size_t>(shape->heads * kDim));
    fill(queries);
    std::vector<float> out(queries.size());
    (void)bench::measureMemoryBandwidthGBps();
    double seconds = 0.0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        for (const auto& cache : caches) {
            attend(queries.data(), 1, shape->heads, cache, out.data());
            benchmark::DoNotOptimize(out.data());
        }
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    (void)bench::measureMemoryBandwidthGBps();
    const double bytes = 2.0 * static_cast<double>(shape->layers) * shape->kvHeads * static_cast<double>(context + 1) *
                         kDim * sizeof(float) * static_cast<double>(state.iterations());
    state.counters["GBps"] = bytes / seconds * 1e-9;
    state.counters["bandwidth_ratio"] = bytes / seconds * 1e-9 / bench::memoryBandwidthGBps();
    state.counters["step_ms"] = seconds * 1e3 / static_cast<double>(state.iterations());
}

}  // namespace

BENCHMARK_CAPTURE(layerAttention, language_model, &kLanguageModel)
    ->Arg(1000)
    ->Arg(4000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(layerAttention, speech_decoder, &kSpeechDecoder)
    ->Arg(1000)
    ->Arg(4000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(attention)->Args({512, 0})->Args({1, 1000})->Args({17, 600})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(decode, language_model, &kLanguageModel)
    ->Arg(0)
    ->Arg(1000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(decode, speech_decoder, &kSpeechDecoder)
    ->Arg(0)
    ->Arg(1000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(verify, language_model, &kLanguageModel)
    ->DenseRange(1, 5)
    ->Arg(8)
    ->Arg(12)
    ->Arg(16)
    ->Arg(17)
    ->Arg(25)
    ->Arg(33)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(verify, speech_decoder, &kSpeechDecoder)
    ->DenseRange(1, 5)
    ->Arg(8)
    ->Arg(12)
    ->Arg(16)
    ->Arg(17)
    ->Arg(25)
    ->Arg(33)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(prefill, language_model, &kLanguageModel)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);
BENCHMARK_CAPTURE(prefill, speech_decoder, &kSpeechDecoder)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);
BENCHMARK_MAIN();
