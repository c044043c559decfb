#include "speech/logits_math.h"
#include "speech/qwen_decoding.h"

#include <benchmark/benchmark.h>

#include <random>

using namespace quillora;

namespace {

constexpr std::size_t vocabulary = 151646;

std::vector<float> randomRow() {
    std::mt19937 random(7);
    std::normal_distribution<float> normal(0.0f, 3.0f);
    std::vector<float> row(vocabulary);
    for (float& value : row) value = normal(random);
    return row;
}

// A model whose forward pass costs nothing: each step hands back a stored row whose top token
// moves on, so only the decoder's own work per token is measured.
class FreeModel : public DecodingModel {
public:
    class Sequence : public DecodingSequence {
    public:
        explicit Sequence(FreeModel& model) : m_model(model) {}
        std::int64_t audioTokens() const override { return 4; }
        std::vector<float> forward(std::span<const std::int32_t>, bool) override {
            std::vector<float> row = m_model.m_row;
            row[100 + std::size_t(m_step++ % 40)] = 100.0f;
            return row;
        }
        bool trimmable() const override { return true; }
        void trim(std::int64_t) override {}

    private:
        FreeModel& m_model;
        std::int64_t m_step = 0;
    };

    bool hasTokenizer() const override { return true; }
    std::vector<std::int64_t> encode(const QString& text) const override {
        return {text.isEmpty() ? 0 : std::int64_t(text.front().unicode())};
    }
    QString decode(std::span<const std::int64_t> tokens) const override {
        return QString(qsizetype(tokens.size()), QLatin1Char('a'));
    }
    int sampleRate() const override { return 16000; }
    std::vector<std::span<const float>> chunks(std::span<const float> audio, const ChunkRule&) const override {
        return {audio};
    }
    std::unique_ptr<DecodingSequence> sequence(std::span<const float>, std::stop_token) override {
        return std::make_unique<Sequence>(*this);
    }
    std::vector<std::int32_t> prompt(std::int64_t, const QString&, const QString&) const override {
        return {1, 2, 3, 4, 5, 6};
    }

private:
    std::vector<float> m_row = randomRow();
};

}  // namespace

static void BM_ArgmaxOverVocabulary(benchmark::State& state) {
    const auto row = randomRow();
    for (auto _ : state) benchmark::DoNotOptimize(LogitsMath::argmax(row));
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(row.size() * sizeof(float)));
}
BENCHMARK(BM_ArgmaxOverVocabulary);

static void BM_SoftmaxOverVocabulary(benchmark::State& state) {
    const auto row = randomRow();
    for (auto _ : state) benchmark::DoNotOptimize(LogitsMath::softmax(row));
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(row.size() * sizeof(float)));
}
BENCHMARK(BM_SoftmaxOverVocabulary);

// The decoder's own cost per token around a free model: 256 tokens per run.
static void BM_DecoderOverheadPerToken(benchmark::State& state) {
    FreeModel model;
    const std::vector<float> audio(16000 * 5, 0.0f);
    std::int64_t tokens = 0;
    for (auto _ : state) {
        QwenDecoding decoding{model, {Language::english}, QString(), 256, state.range(0) != 0, UptimeClock()};
        auto decoded = decoding.run(audio, std::nullopt, {});
        tokens += decoded->stats.tokens;
        benchmark::DoNotOptimize(decoded);
    }
    state.counters["tokens/s"] = benchmark::Counter(double(tokens), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DecoderOverheadPerToken)->Arg(0)->Arg(1)->ArgName("digits")->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
