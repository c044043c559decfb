// Writer cost for one second of 48 kHz stereo: downmix, resample to 16 kHz, write the WAV file.
#include "audio/capture_writer.h"

#include <QDir>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cmath>

using namespace quillora;

static void BM_WriterDrainOneSecond(benchmark::State& state) {
    QTemporaryDir folder(QDir::tempPath() + "/quillora-bench-XXXXXX");
    std::vector<float> second(48000 * 2);
    for (std::size_t i = 0; i < second.size(); ++i) second[i] = 0.3f * float(std::sin(0.07 * double(i / 2)));
    for (auto _ : state) {
        state.PauseTiming();
        auto inbox = std::make_shared<RecordingInbox>(48000, 2);
        const auto start = inbox->reserve(0, 48000);
        std::copy(second.begin(), second.end(), inbox->ring() + *start);
        inbox->publish(*start + 96000, 48000);
        CaptureWriter::Options options;
        options.rate = 48000;
        options.channels = 2;
        options.inbox = inbox;
        options.automatic = false;
        options.path = folder.filePath("bench.wav");
        auto writer = *CaptureWriter::create(options);
        state.ResumeTiming();
        benchmark::DoNotOptimize(writer->finish().result());
    }
    // Seconds of work per second of audio: the share of one core the writer needs.
    state.counters["core share"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_WriterDrainOneSecond)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
