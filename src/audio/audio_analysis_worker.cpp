#include "audio/audio_analysis_worker.h"

#include <chrono>
#include <condition_variable>
#include <limits>
#include <random>

namespace quillora {

namespace {

constexpr auto tick = std::chrono::milliseconds(10);

std::uint64_t randomGeneration() {
    std::random_device device;
    std::mt19937_64 engine((std::uint64_t(device()) << 32) ^ device());
    return std::uniform_int_distribution<std::uint64_t>(1, std::numeric_limits<std::int64_t>::max())(engine);
}

}  // namespace

AudioAnalysisWorker::AudioAnalysisWorker(PCMInbox& inbox, float sampleRate, SpectralMode mode, SpeechSettings settings,
                                         bool automatic, UptimeClock clock)
    : m_inbox(inbox),
      m_clock(std::move(clock)),
      m_analyzer(std::make_unique<SpeechAnalysis>(sampleRate, mode, std::move(settings))),
      m_generation(randomGeneration()) {
    m_analyzer->setGeneration(m_generation);
    m_packet.samples.reserve(static_cast<std::size_t>(PCMInbox::framesPerChannel));
    m_features.attacks.reserve(SpeechFeatures::maximumAttacks);
    m_snapshot.attacks.reserve(SpeechFeatures::maximumAttacks);
    if (automatic) m_timer = std::jthread([this](std::stop_token stop) { run(std::move(stop)); });
}

AudioAnalysisWorker::~AudioAnalysisWorker() { stop(); }

void AudioAnalysisWorker::stop() {
    std::jthread timer;
    {
        std::lock_guard guard(m_timerMutex);
        timer = std::move(m_timer);
    }
    if (timer.joinable()) {
        timer.request_stop();
        timer.join();
    }
}

// Ticks on the steady clock at fixed deadlines from the first, which is at once; a late step
// skips the deadlines it missed instead of running them back to back.
void AudioAnalysisWorker::run(std::stop_token stop) {
    std::mutex mutex;
    std::condition_variable_any wake;
    auto deadline = std::chrono::steady_clock::now();
    while (!stop.stop_requested()) {
        step();
        deadline += tick;
        const auto now = std::chrono::steady_clock::now();
        if (deadline < now) deadline = now;
        std::unique_lock lock(mutex);
        wake.wait_until(lock, stop, deadline, [] { return false; });
    }
}

void AudioAnalysisWorker::step() {
    m_inbox.drainPacket(m_packet);
    m_gapPending = m_gapPending || m_packet.discontinuity;
    if (m_packet.samples.empty()) return;
    if (m_gapPending) {
        m_gapPending = false;
        ++m_discontinuities;
        m_analyzer =
            std::make_unique<SpeechAnalysis>(m_analyzer->sampleRate(), m_analyzer->mode(), m_analyzer->settings());
        ++m_generation;
        m_analyzer->setGeneration(m_generation);
    }
    m_analyzer->consume(m_packet.samples);
    m_analyzer->fillSpeech(m_features);
    m_features.captureTime = m_packet.endTime;
    m_features.analysisTime = m_clock.now();
    m_features.discontinuities = m_discontinuities;
    std::lock_guard guard(m_lock);
    m_snapshot = m_features;
    m_snapshotTime = m_features.analysisTime;
}

SpeechFeatures AudioAnalysisWorker::read() const {
    std::lock_guard guard(m_lock);
    if (m_clock.now() - m_snapshotTime < staleAfter) return m_snapshot;
    return SpeechFeatures::quiet;
}

}  // namespace quillora
