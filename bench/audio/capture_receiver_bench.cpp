// One input slice through the real-time path: rumble filter, both rings.
#include "audio/capture_input.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>

using namespace quillora;

static void BM_DeliverSlice(benchmark::State& state) {
    const auto frames = static_cast<std::uint32_t>(state.range(0));
    auto input = *CaptureInput::create(48000, 2, frames, std::make_unique<CaptureReceiver>(48000, 2, false));
    std::vector<float> tone(frames);
    for (std::uint32_t i = 0; i < frames; ++i) tone[i] = float(std::sin(0.05 * i));
    double position = 0;
    std::int64_t slices = 0;
    for (auto _ : state) {
        // The unit renders into the buffers before each slice; the filter works in place.
        for (auto& buffer : input->buffers()) std::copy(tone.begin(), tone.end(), buffer.data);
        input->deliver({position, 0, AudioTimeStamp::sampleTimeValid}, frames);
        position += frames;
        // The consumers drain about every 50 ms (writer) and 10 ms (analysis); keep that out of the timing.
        if (++slices % 5 == 0) {
            state.PauseTiming();
            benchmark::DoNotOptimize(input->receiver().recording().drain());
            benchmark::DoNotOptimize(input->receiver().analysis().drainPacket());
            state.ResumeTiming();
        }
    }
    state.counters["slices/s"] = benchmark::Counter(double(slices), benchmark::Counter::kIsRate);
}
// 10 ms slices at 48 kHz stereo, and a large one.
BENCHMARK(BM_DeliverSlice)->Arg(480)->Arg(4096);

BENCHMARK_MAIN();
