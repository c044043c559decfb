// The recorder against a private PulseAudio daemon: press-to-recording latency from `start` to the
// first slice in the recording, and the gaps of a long recording while every core is busy.
#include "desktop/sound/audio_recorder.h"
#include "support/async_test.h"
#include "support/pulse_fixture.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

using namespace quillora;
using Clock = std::chrono::steady_clock;

AudioRecorder::Request quietRequest() {
    AudioRecorder::Request request;
    request.input = MicrophoneInput{test::PulseFixture::quietSource, false};
    request.id = QUuid::createUuid();
    return request;
}

// Turns the event loop finely until `done` holds or `seconds` pass.
template <typename Done>
bool turnUntil(Done done, double seconds) {
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (Clock::now() > deadline) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return true;
}

bool finish(AudioRecorder& recorder) {
    const auto closing = recorder.stop();
    return turnUntil([&] { return closing.isFinished(); }, 10);
}

void recorderStartToFirstSlice(benchmark::State& state) {
    QString problem;
    const auto pulse = test::PulseFixture::start(&problem);
    if (!pulse) {
        state.SkipWithError(problem.toStdString().c_str());
        return;
    }
    AudioRecorder recorder(AudioSystem::create());
    for (auto _ : state) {
        const auto began = Clock::now();
        std::optional<AudioRecorder::Started> started;
        (void)test::runTask(recorder.start(quietRequest()), started, std::chrono::seconds(5));
        if (!started || !*started) {
            state.SkipWithError("the microphone did not start");
            return;
        }
        const bool sliced = turnUntil([&] { return recorder.elapsed() > 0; }, 5);
        const auto ended = Clock::now();
        if (!sliced || !finish(recorder)) {
            state.SkipWithError("no slice within 5 s");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(ended - began).count());
    }
}
BENCHMARK(recorderStartToFirstSlice)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// Spins one thread per core, so the input, writer and analysis threads compete for every core.
class BusyCores {
public:
    BusyCores() {
        for (unsigned i = 0; i < std::max(1u, std::thread::hardware_concurrency()); ++i)
            m_threads.emplace_back([this] {
                volatile std::uint64_t sink = 0;
                while (!m_stop.load(std::memory_order_relaxed)) sink = sink * 6364136223846793005ull + 1;
            });
    }
    ~BusyCores() {
        m_stop = true;
        for (auto& thread : m_threads) thread.join();
    }
    [[nodiscard]] std::size_t count() const { return m_threads.size(); }

private:
    std::atomic<bool> m_stop{false};
    std::vector<std::thread> m_threads;
};

void recordingGapsWhileEveryCoreIsBusy(benchmark::State& state) {
    QString problem;
    const auto pulse = test::PulseFixture::start(&problem);
    if (!pulse) {
        state.SkipWithError(problem.toStdString().c_str());
        return;
    }
    const double seconds = double(state.range(0));
    AudioRecorder recorder(AudioSystem::create());
    for (auto _ : state) {
        BusyCores busy;
        std::optional<AudioRecorder::Started> started;
        (void)test::runTask(recorder.start(quietRequest()), started, std::chrono::seconds(5));
        if (!started || !*started) {
            state.SkipWithError("the microphone did not start");
            return;
        }
        const auto began = Clock::now();
        // Polls as the capture model's meter does.
        while (Clock::now() - began < std::chrono::duration<double>(seconds)) {
            benchmark::DoNotOptimize(recorder.features());
            benchmark::DoNotOptimize(recorder.elapsed());
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        const double wall = std::chrono::duration<double>(Clock::now() - began).count();
        const auto closing = recorder.stop();
        if (!turnUntil([&] { return closing.isFinished(); }, 10)) {
            state.SkipWithError("the recording did not close");
            return;
        }
        const CaptureResult result = closing.result();
        state.counters["busyThreads"] = double(busy.count());
        state.counters["filledGaps"] = result.gaps;
        state.counters["recordedSeconds"] = result.duration;
        // Audio that never arrived, beyond the start-up before the first slice.
        state.counters["missingSeconds"] = std::max(0.0, wall - result.duration);
        state.counters["failed"] = result.error ? 1 : 0;
    }
}
BENCHMARK(recordingGapsWhileEveryCoreIsBusy)->Arg(60)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
