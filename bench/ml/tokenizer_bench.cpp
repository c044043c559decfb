// Tokenizer throughput on the real Qwen3 vocabulary: a long text mixing every script and form the
// parity corpus covers (prose, code, digits, emoji, white space runs).
#include "../../tests/ml/npm_test_data.h"
#include "ml/tokenizer.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>

namespace {

using quillora::Tokenizer;

const Tokenizer* qwenTokenizer() {
    static const std::optional<Tokenizer> tokenizer = [] {
        auto loaded = Tokenizer::load(quillora::tokenizer_test::shippedQwenTokenizerFolder());
        return loaded ? std::optional<Tokenizer>(std::move(*loaded)) : std::nullopt;
    }();
    return tokenizer ? &*tokenizer : nullptr;
}

// About a megabyte: the corpus over and over, each round numbered so the text never quite repeats.
const std::string& mixedText() {
    static const std::string text = [] {
        std::ifstream file(QUILLORA_SOURCE_DIR "/tests/ml/data/tokenizer_corpus.json");
        std::stringstream json;
        json << file.rdbuf();
        const auto corpus = nlohmann::json::parse(json.str(), nullptr, false);
        std::string joined;
        if (!corpus.is_array()) return joined;
        for (int round = 0; joined.size() < (1u << 20); ++round) {
            for (const auto& entry : corpus) joined += entry.get<std::string>() + " " + std::to_string(round) + "\n";
        }
        return joined;
    }();
    return text;
}

void encodeMixedText(benchmark::State& state) {
    const Tokenizer* tokenizer = qwenTokenizer();
    if (tokenizer == nullptr || mixedText().empty()) {
        state.SkipWithError("the Qwen3 tokenizer test data is missing: run scripts/setup");
        return;
    }
    size_t tokens = 0;
    for (auto _ : state) {
        const auto ids = tokenizer->encode(mixedText());
        tokens += ids.size();
        benchmark::DoNotOptimize(ids.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * mixedText().size()));
    state.counters["tokens/s"] = benchmark::Counter(static_cast<double>(tokens), benchmark::Counter::kIsRate);
}
BENCHMARK(encodeMixedText)->Unit(benchmark::kMillisecond);

void decodeMixedText(benchmark::State& state) {
    const Tokenizer* tokenizer = qwenTokenizer();
    if (tokenizer == nullptr || mixedText().empty()) {
        state.SkipWithError("the Qwen3 tokenizer test data is missing: run scripts/setup");
        return;
    }
    const auto ids = tokenizer->encode(mixedText());
    for (auto _ : state) {
        const std::string text = tokenizer->decode(ids);
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * mixedText().size()));
}
BENCHMARK(decodeMixedText)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
