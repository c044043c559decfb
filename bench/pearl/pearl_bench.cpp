// The orb's per-frame costs: the parameter maths of one 1/60 s frame (a speech advance of live
// features and the two packings), and one offline frame at 192 × 192 on llvmpipe.
#include "pearl/audio_motion.h"
#include "pearl/pearl_coordinator.h"
#include "pearl/pearl_renderer.h"
#include "support/offscreen_gl.h"
#include "support/xvfb_benchmarks.h"

#include <QGuiApplication>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

namespace quillora {
namespace {

SpeechFeatures liveFeatures(double time, std::uint64_t attack) {
    SpeechFeatures features;
    features.active = true;
    features.audio.time = time;
    features.audio.rms = 0.1f;
    features.audio.decibels = -30;
    features.audio.low = 0.4f;
    features.audio.mid = 0.3f;
    features.audio.high = 0.2f;
    features.audio.centroidHz = 1800;
    features.pitchHz = 160;
    features.pitchConfidence = 0.9f;
    features.periodicity = 0.7f;
    features.flatness = 0.2f;
    features.rolloffHz = 4000;
    features.vowel = VowelResonance{600, 1700, 0.8f};
    features.attacks = {{attack, time - 0.02, 0.8f}};
    return features;
}

double median(std::vector<double>& values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

void BM_Motion(benchmark::State& state) {
    auto settings = PearlCoordinator::adjusted(1, 0.02);
    settings.audio->speech->vowels = true;
    AudioMotion motion;
    std::vector<float> volume(PearlConfiguration::uniformCount);
    std::vector<float> glass(PearlConfiguration::uniformCount);
    std::vector<double> micros;
    double time = 0;
    std::uint64_t attack = 0;
    for (auto _ : state) {
        time += 1.0 / 60;
        const auto features = liveFeatures(time, ++attack);
        const auto begin = std::chrono::steady_clock::now();
        motion.advanceSpeech(features, 1.0 / 60, settings);
        settings.packUniforms(volume, time, 96, 96, motion);
        settings.packUniforms(glass, time, 192, 192, motion);
        benchmark::DoNotOptimize(volume.data());
        benchmark::DoNotOptimize(glass.data());
        micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - begin).count());
    }
    state.counters["motion_us"] = median(micros);
}
BENCHMARK(BM_Motion);

void BM_Frame(benchmark::State& state) {
    test::OffscreenGL gl;
    if (!gl.ok()) {
        state.SkipWithError("no GL context");
        return;
    }
    auto renderer = PearlRenderer::make();
    if (!renderer) {
        state.SkipWithError("the shader library did not build");
        return;
    }
    std::vector<double> cpu;
    std::vector<double> gpu;
    double time = 0;
    for (auto _ : state) {
        time += 1.0 / 60;
        auto frame = (*renderer)->frame(time, PearlConfiguration::pearl(), 192, 192, PearlRenderState::listening, 0.5);
        benchmark::DoNotOptimize(frame);
        cpu.push_back((*renderer)->lastFrameCPUms);
        gpu.push_back((*renderer)->lastFrameGPUms);
    }
    state.counters["frame_cpu_ms"] = median(cpu);
    state.counters["frame_gpu_ms"] = median(gpu);
    state.SetLabel(gl.renderer().toStdString());
}
BENCHMARK(BM_Frame)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quillora

int main(int argc, char** argv) { return quillora::test::runBenchmarksOnPrivateServer<QGuiApplication>(argc, argv); }
