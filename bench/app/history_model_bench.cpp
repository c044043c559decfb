// The history view model on a large history: the first page with its counts, one "Load more" deep in
// the list, and a search that hits many rows or none.
#include "../kit/large_history_store.h"
#include "app/models/history_model.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace quillora {
namespace {

// Times `body` per iteration, with `reset` outside the timing, and reports the median in ms.
template <typename Body, typename Reset>
void measure(benchmark::State& state, const char* counter, Body body, Reset reset) {
    std::vector<double> millis;
    for (auto _ : state) {
        state.PauseTiming();
        reset();
        state.ResumeTiming();
        const auto begin = std::chrono::steady_clock::now();
        body();
        millis.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count());
    }
    std::sort(millis.begin(), millis.end());
    state.counters[counter] = millis[millis.size() / 2];
}

HistoryModel& model() {
    static HistoryModel model(bench::largeHistoryStore());
    return model;
}

void BM_Refresh(benchmark::State& state) {
    auto& m = model();
    measure(
        state, "refresh_ms", [&] { m.refresh(); },
        [&] {
            m.searchFor(QString());
            m.setLimit(HistoryModel::pageSize);
        });
    state.counters["entries"] = double(m.entries().size());
}
BENCHMARK(BM_Refresh)->Unit(benchmark::kMillisecond);

void BM_LoadMore(benchmark::State& state) {
    auto& m = model();
    measure(
        state, "load_more_ms",
        [&] {
            m.setLimit(1000);
            m.refresh();
        },
        [&] {
            m.searchFor(QString());
            m.setLimit(900);
            m.refresh();
        });
    state.counters["entries"] = double(m.entries().size());
}
BENCHMARK(BM_LoadMore)->Unit(benchmark::kMillisecond);

void BM_Search(benchmark::State& state) {
    auto& m = model();
    const bool hit = state.range(0) != 0;
    measure(
        state, hit ? "search_hit_ms" : "search_miss_ms",
        [&] { m.searchFor(hit ? QStringLiteral("muller") : QStringLiteral("zebra")); },
        [&] { m.searchFor(QString()); });
    state.counters["entries"] = double(m.entries().size());
}
BENCHMARK(BM_Search)->ArgName("hit")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quillora
