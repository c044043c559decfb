// One 10 ms tick of the analysis worker at 48 kHz: drain, analyse with vowels on or off, publish.
#include "audio/audio_analysis_worker.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>
#include <numbers>
#include <vector>

using namespace quillora;

namespace {

std::atomic<std::int64_t> allocations{0};

// A voiced vowel: a 120 Hz pulse train through resonances at 700 and 1200 Hz.
std::vector<float> vowel(float rate, std::size_t frames) {
    std::vector<float> samples(frames);
    const auto resonator = [rate](double f, double bandwidth) {
        const double r = std::exp(-std::numbers::pi * bandwidth / rate);
        return std::pair{2 * r * std::cos(2 * std::numbers::pi * f / rate), -r * r};
    };
    const auto [a1, a2] = resonator(700, 80);
    const auto [b1, b2] = resonator(1200, 90);
    double y1 = 0, y2 = 0, z1 = 0, z2 = 0;
    const auto period = static_cast<std::size_t>(rate / 120);
    for (std::size_t i = 0; i < frames; ++i) {
        const double first = (i % period == 0 ? 1.0 : 0.0) + a1 * y1 + a2 * y2;
        y2 = y1, y1 = first;
        const double second = first + b1 * z1 + b2 * z2;
        z2 = z1, z1 = second;
        samples[i] = static_cast<float>(0.002 * second);
    }
    return samples;
}

}  // namespace

void* operator new(std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

static void BM_AnalysisTick(benchmark::State& state) {
    constexpr float rate = 48000;
    constexpr std::uint32_t tick = 480;
    const auto mode = SpectralModes::all[state.range(0)];
    auto voice = vowel(rate, std::size_t(rate) * 4);
    PCMInbox inbox(1);
    SpeechSettings settings;
    settings.vowels = state.range(1) != 0;
    AudioAnalysisWorker worker(inbox, rate, mode, settings, false);
    std::int64_t position = 0;
    const auto push = [&] {
        const std::size_t at = std::size_t(position) % (voice.size() - tick);
        AudioBuffer buffer{1, tick * 4, voice.data() + at};
        inbox.pushAudio(std::span(&buffer, 1), tick, false, {rate, 1, position});
        position += tick;
    };
    for (int i = 0; i < 300; ++i) push(), worker.step();  // past the first spectra and vowels
    const std::int64_t before = allocations.load();
    std::int64_t ticks = 0;
    for (auto _ : state) {
        state.PauseTiming();
        push();
        state.ResumeTiming();
        worker.step();
        ++ticks;
    }
    const std::int64_t after = allocations.load();  // before the counters below allocate
    state.counters["core share"] =
        benchmark::Counter(double(ticks) * 0.010, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["allocations/tick"] = double(after - before) / double(std::max<std::int64_t>(ticks, 1));
    state.SetLabel(SpectralModes::rawValue(mode).toStdString() + (settings.vowels ? " vowels" : ""));
}
BENCHMARK(BM_AnalysisTick)->ArgsProduct({{0, 1}, {0, 1}});

BENCHMARK_MAIN();
