#include "audio/audio_analysis_worker.h"

#include "support/fake_clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <numbers>
#include <thread>
#include <vector>

using namespace quillora;

namespace {

constexpr float rate = 16000;

// Pushes `frames` of a loud tone (or silence) captured at `sampleTime`.
void push(PCMInbox& inbox, std::int64_t sampleTime, std::size_t frames, float amplitude = 0.3f) {
    std::vector<float> samples(frames);
    for (std::size_t i = 0; i < frames; ++i)
        samples[i] =
            amplitude * float(std::sin(2 * std::numbers::pi * 440 * double(sampleTime + std::int64_t(i)) / rate));
    AudioBuffer buffer{1, std::uint32_t(frames * 4), samples.data()};
    inbox.pushAudio(std::span(&buffer, 1), std::uint32_t(frames), false, {rate, 2'000'000'000, sampleTime});
}

struct Worker {
    test::FakeClock time;
    PCMInbox inbox{1};
    AudioAnalysisWorker worker{inbox, rate, SpectralMode::responsive, {}, false, time.clock()};
};

}  // namespace

TEST(AudioAnalysisWorker, ReadsQuietUntilAudioArrivesAndAgainOnceTheSnapshotIsStale) {
    Worker w;
    EXPECT_EQ(w.worker.read(), SpeechFeatures::quiet);
    w.worker.step();  // nothing drained
    EXPECT_EQ(w.worker.read(), SpeechFeatures::quiet);

    push(w.inbox, 0, 4000);
    w.worker.step();
    const auto features = w.worker.read();
    EXPECT_TRUE(features.active);
    EXPECT_EQ(features.generation, w.worker.generation());
    EXPECT_EQ(features.analysisTime, w.time.now());
    EXPECT_NEAR(features.captureTime, 2.0 + 4000 / rate, 1e-6);
    EXPECT_EQ(features.discontinuities, 0);

    w.time.advance(0.29);
    w.worker.step();  // an empty drain keeps the snapshot and its time
    EXPECT_EQ(w.worker.read(), features);
    w.time.advance(0.02);
    EXPECT_EQ(w.worker.read(), SpeechFeatures::quiet);
}

TEST(AudioAnalysisWorker, StartsAFreshRunUnderANewGenerationAfterAGap) {
    Worker w;
    push(w.inbox, 0, 4000);
    w.worker.step();
    const auto first = w.worker.read();
    ASSERT_EQ(first.attacks.size(), 1u);

    push(w.inbox, 4000, 4000, 0);
    w.worker.step();
    push(w.inbox, 20000, 4000);  // the stream skipped
    w.worker.step();
    const auto second = w.worker.read();
    EXPECT_EQ(second.discontinuities, 1);
    EXPECT_EQ(second.generation, first.generation + 1);
    ASSERT_EQ(second.attacks.size(), 1u);
    EXPECT_EQ(second.attacks.front().id, 1u);  // the old run's attacks are gone
}

TEST(AudioAnalysisWorker, KeepsAGapFromAnEmptyDrainForTheNextSamples) {
    Worker w;
    push(w.inbox, 0, 4000);
    w.worker.step();
    const auto generation = w.worker.generation();

    push(w.inbox, 8000, PCMInbox::framesPerChannel + 1);  // skipped, and too large to keep
    w.worker.step();
    EXPECT_EQ(w.worker.discontinuities(), 0);
    push(w.inbox, 8000 + PCMInbox::framesPerChannel + 1, 4000);
    w.worker.step();
    EXPECT_EQ(w.worker.discontinuities(), 1);
    EXPECT_EQ(w.worker.generation(), generation + 1);
    EXPECT_EQ(w.worker.read().generation, generation + 1);
}

TEST(AudioAnalysisWorker, DrawsADifferentGenerationForEachCapture) {
    Worker a, b;
    EXPECT_NE(a.worker.generation(), 0u);
    EXPECT_NE(a.worker.generation(), b.worker.generation());
}

TEST(AudioAnalysisWorker, TicksOnItsOwnThreadUntilStopped) {
    test::FakeClock time;
    PCMInbox inbox(1);
    AudioAnalysisWorker worker(inbox, rate, SpectralMode::responsive, {}, true, time.clock());
    push(inbox, 0, 4000);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (worker.read() == SpeechFeatures::quiet && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_NE(worker.read(), SpeechFeatures::quiet);

    worker.stop();
    const auto last = worker.read();
    time.advance(0.1);
    push(inbox, 4000, 4000);
    std::this_thread::sleep_for(std::chrono::milliseconds(40));  // four ticks, had it kept going
    EXPECT_EQ(worker.read(), last);
    time.advance(0.2);
    EXPECT_EQ(worker.read(), SpeechFeatures::quiet);
}
