// Decode and prefill speed of full-size Qwen3 decoders with random weights held in memory, and the
// decode speed as a share of what the memory bandwidth allows.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include "ml/decoder/qwen3_model.h"
#include "ml/thread_pool.h"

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

struct Built {
    std::shared_ptr<Qwen3Model> model;
    double weightBytesPerToken = 0.0;
};

// Random codes and small scales: the speed does not depend on the values.
void addQuantized(std::map<std::string, Array>& tensors, const std::string& path, std::int64_t rows,
                  std::int64_t in, int bits, std::mt19937& random, double& bytes) {
    Array words = Array::empty({rows, in * bits / 32}, Dtype::u32);
    auto* w = words.mutableData<std::uint32_t>();
    for (std::size_t i = 0; i < words.size(); ++i) w[i] = random();
    const Array scales = Array::full({rows, in / 64}, 0.01f, Dtype::bf16);
    const Array biases = Array::full({rows, in / 64}, -0.05f, Dtype::bf16);
    bytes += static_cast<double>(words.nbytes() + scales.nbytes() + biases.nbytes());
    tensors.emplace(path + ".weight", words);
    tensors.emplace(path + ".scales", scales);
    tensors.emplace(path + ".biases", biases);
}

Built build(const Shape& shape) {
    static std::map<const Shape*, Built> cache;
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

    std::mt19937 random(1);
    std::map<std::string, Array> tensors;
    double bytes = 0.0;
    addQuantized(tensors, "model.embed_tokens", config.vocabularySize, shape.hidden, shape.bits, random,
                 bytes);
    for (int i = 0; i < shape.layers; ++i) {
        const std::string p = "model.layers." + std::to_string(i) + ".";
        addQuantized(tensors, p + "self_attn.q_proj", shape.heads * 128, shape.hidden, shape.bits, random,
                     bytes);
        addQuantized(tensors, p + "self_attn.k_proj", shape.kvHeads * 128, shape.hidden, shape.bits, random,
                     bytes);
        addQuantized(tensors, p + "self_attn.v_proj", shape.kvHeads * 128, shape.hidden, shape.bits, random,
                     bytes);
        addQuantized(tensors, p + "self_attn.o_proj", shape.hidden, shape.heads * 128, shape.bits, random,
                     bytes);
        addQuantized(tensors, p + "mlp.gate_proj", shape.intermediate, shape.hidden, shape.bits, random,
                     bytes);
        addQuantized(tensors, p + "mlp.up_proj", shape.intermediate, shape.hidden, shape.bits, random, bytes);
        addQuantized(tensors, p + "mlp.down_proj", shape.hidden, shape.intermediate, shape.bits, random,
                     bytes);
        for (const char* norm : {"input_layernorm", "post_attention_layernorm"})
            tensors.emplace(p + norm + ".weight", Array::full({shape.hidden}, 1.0f, Dtype::bf16));
        for (const char* norm : {"self_attn.q_norm", "self_attn.k_norm"})
            tensors.emplace(p + norm + ".weight", Array::full({128}, 1.0f, Dtype::bf16));
    }
    tensors.emplace("model.norm.weight", Array::full({shape.hidden}, 1.0f, Dtype::bf16));
    auto model = Qwen3Model::fromTensors(tensors, config);
    if (!model) std::abort();
    // A decode step reads every layer and the whole tied table once, not one embedding row.
    return cache[&shape] = Built{*model, bytes};
}

// Bytes per second of reading a buffer far larger than the caches, on every thread of the pool
// the decoder uses.
double readBandwidth() {
    static const double measured = [] {
        std::vector<std::uint64_t> buffer(std::size_t{1} << 27, 1);  // 1 GiB
        std::vector<std::uint64_t> sums(buffer.size() / 65536, 0);
        const auto start = std::chrono::steady_clock::now();
        for (int pass = 0; pass < 3; ++pass)
            ThreadPool::shared().parallelFor(sums.size(), 1, [&](std::size_t begin, std::size_t end) {
                for (std::size_t chunk = begin; chunk < end; ++chunk) {
                    std::uint64_t sum = 0;
                    for (std::size_t i = chunk * 65536; i < (chunk + 1) * 65536; ++i) sum += buffer[i];
                    sums[chunk] += sum;
                }
            });
        benchmark::DoNotOptimize(sums.data());
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        return 3.0 * static_cast<double>(buffer.size() * sizeof(std::uint64_t)) / seconds;
    }();
    return measured;
}

void decode(benchmark::State& state, const Shape* shape) {
    const Built built = build(*shape);
    const auto context = state.range(0);
    KVCaches caches = built.model->makeCaches();
    std::vector<std::int32_t> prompt(static_cast<std::size_t>(context), 100);
    for (std::size_t begin = 0; begin < prompt.size(); begin += 512) {
        const auto end = std::min(prompt.size(), begin + 512);
        (void)built.model->forward(std::span(prompt).subspan(begin, end - begin), caches, {});
    }
    const std::int32_t token[] = {42};
    const std::int64_t last[] = {-1};
    const double bound = readBandwidth() / built.weightBytesPerToken;
    double seconds = 0.0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(built.model->forward(token, caches, last));
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.PauseTiming();
        for (auto& cache : caches) cache.trim(1);  // every step decodes at the same context
        state.ResumeTiming();
    }
    const double tokensPerSecond = static_cast<double>(state.iterations()) / seconds;
    state.counters["tokens_per_second"] = tokensPerSecond;
    state.counters["bound_ratio"] = tokensPerSecond / bound;
}

void prefill(benchmark::State& state, const Shape* shape) {
    const Built built = build(*shape);
    const std::vector<std::int32_t> prompt(512, 100);
    const std::int64_t last[] = {-1};
    for (auto _ : state) {
        KVCaches caches = built.model->makeCaches();
        benchmark::DoNotOptimize(built.model->forward(prompt, caches, last));
    }
    state.counters["tokens_per_second"] =
        benchmark::Counter(512.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

}  // namespace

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
BENCHMARK_CAPTURE(prefill, language_model, &kLanguageModel)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);
BENCHMARK_CAPTURE(prefill, speech_decoder, &kSpeechDecoder)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);
BENCHMARK_MAIN();
