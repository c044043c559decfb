#include "foundation/json_writer.h"

#include <benchmark/benchmark.h>

// One event-log line's worth of JSON: the writer runs on every logged event.
static void BM_WriteEventLine(benchmark::State& state) {
    auto line = quillora::JsonValue::object();
    line.insert("t", "2026-12-15T03:28:24.123Z").insert("event", "dictation").insert("seconds", 3.25);
    line.insert("words", 12).insert("app", "org.gnome.TextEditor").insert("level", quillora::JsonValue::float32(0.1f));
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto text = quillora::writeJson(line);
        bytes += std::size_t(text.size());
        benchmark::DoNotOptimize(text);
    }
    state.SetBytesProcessed(int64_t(bytes));
}
BENCHMARK(BM_WriteEventLine);

BENCHMARK_MAIN();
