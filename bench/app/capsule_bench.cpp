// The capsule model's update for a long live transcript: the grapheme count, the last 4000
// graphemes and every other decision, as one preview update costs it.
#include "app/indicator/capsule_model.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace quillora {
namespace {

void BM_CapsuleUpdate(benchmark::State& state) {
    QString words;
    while (words.size() < 60000) words += QStringLiteral("dictated words with some accents café naïve ");
    words.truncate(60000);
    CapsuleModel model;
    CapsuleActions actions;
    actions.stop = [] {};
    actions.cancel = [] {};
    actions.dismiss = [] {};
    model.setActions(actions);
    DictationPresentation presentation;
    const QUuid id = QUuid::createUuid();
    presentation.begin(id, DictationPresentation::Phase::listening());
    presentation.transition(DictationPresentation::Phase::transcribing(), id);
    std::vector<double> micros;
    int revision = 0;
    for (auto _ : state) {
        // A new character each time, as a growing preview gives.
        ++revision;
        words[revision % words.size()] = QLatin1Char(revision % 2 ? 'a' : 'b');
        presentation.updateTranscript(words, false, id);
        const auto begin = std::chrono::steady_clock::now();
        model.setPresentation(presentation);
        benchmark::DoNotOptimize(model.layout().transcriptText.size());
        micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - begin).count());
    }
    std::sort(micros.begin(), micros.end());
    state.counters["capsule_update_us"] = micros[micros.size() / 2];
}
BENCHMARK(BM_CapsuleUpdate);

}  // namespace
}  // namespace quillora
