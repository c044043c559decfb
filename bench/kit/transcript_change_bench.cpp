#include "kit/cleanup/transcript_change.h"

#include <QStringList>

#include <benchmark/benchmark.h>

#include <chrono>

using namespace quillora;

// 10,000 words with every tenth one changed.
static void diff(benchmark::State& state) {
    QStringList original;
    QStringList cleaned;
    for (int i = 0; i < 10000; ++i) {
        original << QString("word%1,").arg(i % 997);
        cleaned << (i % 10 == 9 ? QString("Other%1").arg(i) : QString("Word%1").arg(i % 997));
    }
    const QString a = original.join(' ');
    const QString b = cleaned.join(' ');
    double total = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(TranscriptChange::between(a, b));
        total += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    }
    state.counters["diff_ms"] = total / double(state.iterations());
}
BENCHMARK(diff)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
