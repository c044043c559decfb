#include "foundation/event_log.h"

#include <QLoggingCategory>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

using quillora::EventLog;

namespace {

EventLog::Fields dictationFields() {
    return {{"seconds", 3.25},
            {"words", 12},
            {"app", "org.gnome.TextEditor"},
            {"language", "en"},
            {"path", "Audio/1F0C2A3B-0000-4000-8000-000000000000.wav"}};
}

}  // namespace

// What a caller pays per record: stamping, encoding and queueing (file work runs on the queue).
static void BM_RecordCallerSide(benchmark::State& state) {
    QLoggingCategory::setFilterRules("bench.Events.info=false");
    QTemporaryDir dir;
    EventLog log(dir.path(), "bench");
    const auto fields = dictationFields();
    for (auto _ : state) log.record("dictation", fields);
    log.flush();  // after the timed loop
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RecordCallerSide);

// Records through to the file: open, append and close per line.
static void BM_RecordToDisk(benchmark::State& state) {
    QLoggingCategory::setFilterRules("bench.Events.info=false");
    QTemporaryDir dir;
    EventLog log(dir.path(), "bench");
    const auto fields = dictationFields();
    for (auto _ : state) {
        log.record("dictation", fields);
        log.flush();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RecordToDisk);

// The standard fields read /proc and /sys on every record.
static void BM_Footprint(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(EventLog::footprintMB());
}
BENCHMARK(BM_Footprint);

static void BM_Thermal(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(EventLog::thermal());
}
BENCHMARK(BM_Thermal);

BENCHMARK_MAIN();
