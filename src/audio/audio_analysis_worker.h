#pragma once

#include "audio/pcm_inbox.h"
#include "audio/speech_analysis.h"
#include "foundation/uptime_clock.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

namespace quillora {

// Runs one capture's live voice analysis on its own thread: every 10 ms it drains the analysis
// inbox, analyses what came and publishes the stamped snapshot, which any thread may read.
class AudioAnalysisWorker {
public:
    static constexpr double staleAfter = 0.3;  // seconds

    // With `automatic` off no thread ticks; `step` is then the caller's to run.
    AudioAnalysisWorker(PCMInbox& inbox, float sampleRate, SpectralMode mode, SpeechSettings settings, bool automatic,
                        UptimeClock clock = UptimeClock());
    ~AudioAnalysisWorker();
    AudioAnalysisWorker(const AudioAnalysisWorker&) = delete;
    AudioAnalysisWorker& operator=(const AudioAnalysisWorker&) = delete;

    // The latest snapshot, or `SpeechFeatures::quiet` once it is 0.3 s old. Any thread.
    [[nodiscard]] SpeechFeatures read() const;
    // Ends the ticks; a running step finishes first. Any thread.
    void stop();

    // One analysis step. Only from the worker's tick, or by the caller when not automatic.
    void step();

    // Read only between steps.
    [[nodiscard]] std::uint64_t generation() const { return m_generation; }
    [[nodiscard]] int discontinuities() const { return m_discontinuities; }

private:
    void run(std::stop_token stop);

    PCMInbox& m_inbox;
    UptimeClock m_clock;
    mutable std::mutex m_lock;
    SpeechFeatures m_snapshot = SpeechFeatures::quiet;
    double m_snapshotTime = 0;
    std::unique_ptr<SpeechAnalysis> m_analyzer;
    std::uint64_t m_generation;
    int m_discontinuities = 0;
    // A gap seen in a drain that brought no samples; the rebuild waits for the next samples.
    bool m_gapPending = false;
    PCMPacket m_packet;
    SpeechFeatures m_features;
    std::mutex m_timerMutex;
    std::jthread m_timer;
};

}  // namespace quillora
