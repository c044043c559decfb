// Exporting a history of 10,000 entries: the part that holds the main thread (reading every entry
// and making its export form) and the whole export into a folder.
#include "app/controller/export_actions.h"
#include "app/models/history_model.h"
#include "kit/history/history_store.h"

#include <QCoroTask>
#include <QDir>
#include <QTemporaryDir>
#include <QUuid>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace quillora {
namespace {

constexpr int entryCount = 10'000;

// Dictations, with every fifth a recording in a few timed segments.
QString exportStore() {
    static QTemporaryDir dir;
    static const bool written = [] {
        auto store = std::move(*HistoryStore::open(dir.path()));
        const qint64 start = 1'700'000'000'000;
        for (int i = 0; i < entryCount; ++i) {
            auto entry = std::make_shared<HistoryEntry>(
                QUuid::createUuid(), QDateTime::fromMSecsSinceEpoch(start + qint64(i) * 60'000), 4.5,
                QStringLiteral("Dictation %1 about the budget and the release notes for this week.").arg(i),
                QStringLiteral("pasteSent"), QStringLiteral(R"({"code":"pasteSent"})"));
            if (i % 5 == 0) {
                entry->setRecordKind(HistoryKind::recording);
                entry->setTitle(QStringLiteral("Interview %1").arg(i));
                entry->setSegments({{0, 30, QStringLiteral("First part."), {}, {}},
                                    {30, 60, QStringLiteral("Second part."), {}, {}},
                                    {60, 75, QStringLiteral("Last part."), {}, {}}});
            }
            store->context().insert(entry);
        }
        return store->save().has_value();
    }();
    (void)written;
    return dir.path();
}

HistoryModel& model() {
    static HistoryModel model(exportStore());
    return model;
}

ExportActions& actions() {
    static ExportActions actions(ExportActions::Parts{&model(), nullptr, nullptr, nullptr});
    return actions;
}

void report(benchmark::State& state, const char* counter, std::vector<double> millis) {
    std::sort(millis.begin(), millis.end());
    state.counters[counter] = millis[millis.size() / 2];
    state.counters["entries"] = entryCount;
}

void BM_ExportMainThread(benchmark::State& state) {
    auto& export_ = actions();
    std::vector<double> millis;
    for (auto _ : state) {
        const auto begin = std::chrono::steady_clock::now();
        auto documents = export_.exportDocuments();
        millis.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count());
        if (!documents || documents->size() != std::size_t(entryCount)) state.SkipWithError("not every entry was read");
        benchmark::DoNotOptimize(documents);
    }
    report(state, "export_main_ms", std::move(millis));
}
BENCHMARK(BM_ExportMainThread)->Unit(benchmark::kMillisecond);

void BM_ExportWhole(benchmark::State& state) {
    auto& export_ = actions();
    std::vector<double> millis;
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir folder;
        state.ResumeTiming();
        const auto begin = std::chrono::steady_clock::now();
        const auto written = QCoro::waitFor(export_.exportHistory(folder.path()));
        millis.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count());
        if (!written || *written != entryCount) state.SkipWithError("the export failed");
    }
    report(state, "export_total_ms", std::move(millis));
}
BENCHMARK(BM_ExportWhole)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace quillora
