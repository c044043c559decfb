// Press-to-recording latency: from starting an opened microphone unit to its first slice in the
// recording inbox, against a private PulseAudio daemon's silent source.
#include "desktop/sound/audio_system.h"
#include "support/pulse_fixture.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <thread>

namespace {

using namespace quillora;
using Clock = std::chrono::steady_clock;

void startToFirstSlice(benchmark::State& state) {
    QString problem;
    const auto pulse = test::PulseFixture::start(&problem);
    if (!pulse) {
        state.SkipWithError(problem.toStdString().c_str());
        return;
    }
    const auto system = AudioSystem::create();
    for (auto _ : state) {
        std::shared_ptr<RecordingInbox> inbox;
        auto opened = system
                          ->open(test::PulseFixture::quietSource,
                                 [&](const AudioFormat& format) {
                                     auto receiver = std::make_unique<CaptureReceiver>(format.sampleRate,
                                                                                       format.channelCount, false);
                                     inbox = receiver->recordingInbox();
                                     return receiver;
                                 })
                          .result();
        if (!opened) {
            state.SkipWithError("the microphone did not open");
            return;
        }
        const auto began = Clock::now();
        if (!system->start(*opened).result()) {
            state.SkipWithError("the microphone did not start");
            return;
        }
        const auto deadline = began + std::chrono::seconds(5);
        while (inbox->frames() == 0 && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        const auto ended = Clock::now();
        system->dispose(*opened).waitForFinished();
        if (inbox->frames() == 0) {
            state.SkipWithError("no slice within 5 s");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(ended - began).count());
    }
}
BENCHMARK(startToFirstSlice)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
