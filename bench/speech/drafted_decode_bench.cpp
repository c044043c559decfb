// The greedy decoding loop on the full-size synthetic Qwen3-ASR-1.7B (random weights in memory)
// for 5, 30 and 60 s of audio, decoded back to back in one run with no draft, with a right draft
// (the plain loop's own tokens, given in advance) and with two wrong ones: the right tokens in
// reverse order, so that every lookup finds its token but never what follows, and the right
// tokens with every eighth one changed. The model keeps a fixed sentence's tokens, about four a
// second, as the engine benchmark's does.
//
// Counters per draft: <draft>_decode_s (the loop's decode seconds), <draft>_passes (forward
// passes of the decode), and <draft>_ratio (decode seconds over those with no draft).
//
// Figures (8 shared cores, load average 19 to 22, about seven times slower than a quiet machine):
// 5 s: none 2.93 s for 21 tokens in 21 passes; right 1.93 s in 3 passes (ratio 0.66); reversed
// 1.18; every eighth changed 1.10. 30 s: none 18.2 s for 121 tokens; right 9.94 s in 14 passes
// (0.55); reversed 1.09; every eighth changed 1.02. With the few-row kernels, which unpack each
// weight block once for all rows of a checking pass (load average about 12): 5 s: none 1.31 s;
// right 0.59 s in 3 passes (0.45); reversed 1.08; every eighth changed 0.73. A checking pass still
// scales each group's sum once per row, so its cost grows with the rows; the fewer passes save the
// weight reads.

#include "speech/qwen_decoding.h"
#include "synthetic_speech_model.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <map>
#include <random>

namespace quillora {
namespace {

struct Decode {
    double seconds = 0;
    std::int64_t passes = 0;
    std::int64_t tokens = 0;
    QString text;
};

Decode decode(SyntheticSpeechModel& model, std::span<const float> audio, std::vector<std::int64_t> draft) {
    QwenDecoding decoding{model, {Language::english}, QString(), 8192, true, UptimeClock(), std::move(draft)};
    const auto before = model.timing().forwards;
    const auto decoded = decoding.run(audio, std::nullopt, {});
    if (!decoded) std::abort();
    // One pass is the prefill.
    return {decoded->stats.decodeSeconds, model.timing().forwards - before - 1, decoded->stats.tokens, decoded->text};
}

void decodeWithDrafts(benchmark::State& state) {
    const auto model = syntheticModel();
    const std::vector<float> audio = speechOf(double(state.range(0)));
    (void)decode(*model, audio, {});  // warm-up, and the plain loop's tokens
    const std::vector<std::int64_t> right = model->fed();
    std::vector<std::int64_t> reversed(right.rbegin(), right.rend());
    std::vector<std::int64_t> eighth = right;
    for (std::size_t i = 7; i < eighth.size(); i += 8) eighth[i] = 13;  // "."

    const std::pair<const char*, const std::vector<std::int64_t>*> drafts[] = {
        {"none", nullptr}, {"right", &right}, {"reversed", &reversed}, {"eighth_changed", &eighth}};
    std::map<std::string, Decode> totals;
    QString plainText;
    for (auto _ : state)
        for (const auto& [name, draft] : drafts) {
            const Decode one = decode(*model, audio, draft ? *draft : std::vector<std::int64_t>{});
            if (!draft) plainText = one.text;
            if (one.text != plainText) state.SkipWithError("a draft changed the transcript");
            Decode& total = totals[name];
            total.seconds += one.seconds;
            total.passes += one.passes;
            total.tokens += one.tokens;
        }
    const double n = double(state.iterations());
    for (const auto& [name, total] : totals) {
        state.counters[name + "_decode_s"] = total.seconds / n;
        state.counters[name + "_passes"] = double(total.passes) / n;
        state.counters[name + "_ratio"] = total.seconds / totals["none"].seconds;
    }
    state.counters["tokens"] = double(totals["none"].tokens) / n;
}

}  // namespace
}  // namespace quillora

BENCHMARK(quillora::decodeWithDrafts)->Arg(5)->Arg(30)->Arg(60)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(2);
BENCHMARK_MAIN();
