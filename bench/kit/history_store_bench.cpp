// The history store on its hot paths: opening, paging and searching a large history, and the save of
// one entry during a dictation.
#include "kit/history/history_store.h"
#include "large_history_store.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

namespace quillora {
namespace {

constexpr int entryCount = bench::largeHistoryCount;

QString largeStore() { return bench::largeHistoryStore(); }

void BM_OpenLargeStore(benchmark::State& state) {
    const QString root = largeStore();
    for (auto _ : state) {
        auto store = HistoryStore::open(root);
        benchmark::DoNotOptimize(store);
    }
    state.counters["entries"] = entryCount;
}
BENCHMARK(BM_OpenLargeStore)->Unit(benchmark::kMillisecond);

void BM_PageOfHundred(benchmark::State& state) {
    auto store = std::move(*HistoryStore::open(largeStore()));
    const int offset = int(state.range(0));
    for (auto _ : state) {
        auto entries = store->entries(100, QString(), HistoryFilter::all(), offset);
        benchmark::DoNotOptimize(entries);
    }
    state.SetItemsProcessed(state.iterations() * 100);
}
// The newest page, a page in the middle and the last page.
BENCHMARK(BM_PageOfHundred)->Arg(0)->Arg(25'000)->Arg(49'900)->Unit(benchmark::kMicrosecond);

// A common word fills its page early; a word no entry holds reads every row.
void BM_SearchLargeStore(benchmark::State& state) {
    auto store = std::move(*HistoryStore::open(largeStore()));
    const QString search = state.range(0) ? QStringLiteral("muller") : QStringLiteral("zebra");
    for (auto _ : state) {
        auto entries = store->entries(100, search, HistoryFilter::all(), 0);
        benchmark::DoNotOptimize(entries);
    }
}
BENCHMARK(BM_SearchLargeStore)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// A dictation changes its entry and saves several times; each save is one durable commit.
void BM_SaveOneEntry(benchmark::State& state) {
    QTemporaryDir dir;
    auto store = std::move(*HistoryStore::open(dir.path()));
    auto entry = *store->create(QUuid::createUuid(), HistoryKind::dictation);
    std::vector<double> micros;
    int n = 0;
    for (auto _ : state) {
        entry->setTranscript(QStringLiteral("Take %1 of the words").arg(++n));
        const auto begin = std::chrono::steady_clock::now();
        auto saved = store->save();
        const auto end = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(saved);
        micros.push_back(std::chrono::duration<double, std::micro>(end - begin).count());
    }
    std::sort(micros.begin(), micros.end());
    const auto at = [&](double q) {
        return micros[std::min(micros.size() - 1, std::size_t(q * double(micros.size())))];
    };
    state.counters["p50_us"] = at(0.50);
    state.counters["p99_us"] = at(0.99);
}
BENCHMARK(BM_SaveOneEntry)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace quillora
