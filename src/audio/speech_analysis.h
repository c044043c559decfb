#pragma once

#include "audio/activity_gate.h"
#include "audio/speech_features.h"
#include "audio/speech_settings.h"
#include "audio/voice_tracker.h"

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace quillora {

// Turns one capture's mono samples into the values of a `SpeechFeatures` snapshot: the tracker on
// every sample, level, gate and attacks on every 5 ms block, and a windowed spectrum every half
// spectrum size. One thread at a time; creation allocates and plans the FFT, `consume` does neither.
class SpeechAnalysis {
public:
    static constexpr std::size_t maximumPitchHistory = 750;

    // `sampleRate` must be finite and at least 16000 Hz; a lower rate is raised to 16000 so the
    // analysis is always usable.
    SpeechAnalysis(float sampleRate, SpectralMode mode, SpeechSettings settings);
    ~SpeechAnalysis();
    SpeechAnalysis(const SpeechAnalysis&) = delete;
    SpeechAnalysis& operator=(const SpeechAnalysis&) = delete;

    void consume(std::span<const float> samples);
    [[nodiscard]] SpeechFeatures speech() const;
    // The same snapshot written into `features`, reusing its storage.
    void fillSpeech(SpeechFeatures& features) const;

    void setGeneration(std::uint64_t generation) { m_generation = generation; }
    [[nodiscard]] std::uint64_t generation() const { return m_generation; }
    [[nodiscard]] float sampleRate() const { return m_sampleRate; }
    [[nodiscard]] SpectralMode mode() const { return m_mode; }
    [[nodiscard]] const SpeechSettings& settings() const { return m_settings; }
    [[nodiscard]] int spectrumCount() const { return m_spectrumCount; }
    [[nodiscard]] int envelopeUpdates() const { return m_envelopeUpdates; }

    // The analysis window: the periodic Hann form 0.5 × (1 − cos(2πi/n)), peak 1, used for every
    // spectrum.
    [[nodiscard]] static std::vector<float> hannWindow(int size);

private:
    struct Transform;

    void completeBlock(float aEnv, float onsetDecay, float aBase, float dt);
    void learnPitch();
    void spectrum();

    float m_sampleRate;
    SpectralMode m_mode;
    int m_size;
    int m_envelopeSize;
    std::unique_ptr<Transform> m_transform;
    std::vector<float> m_ring;
    std::vector<float> m_window;
    std::vector<float> m_previous;
    int m_head = 0;
    int m_filled = 0;
    int m_sinceSpectrum = 0;
    int m_envelopeCount = 0;
    std::int64_t m_sampleCount = 0;
    float m_sumSquares = 0;
    float m_envelopePower = 0;
    int m_spectrumCount = 0;
    int m_envelopeUpdates = 0;
    AudioFeatures m_latest = AudioFeatures::quiet;
    SpeechSettings m_settings;
    std::uint64_t m_generation = 0;
    VoiceTracker m_voice;
    ActivityGate m_gate;
    float m_baselinePower = 1e-10f;
    double m_lastAttack = -1;
    std::uint64_t m_attackID = 0;
    bool m_armed = true;
    std::vector<AttackEvent> m_attacks;
    float m_flatness = 0;
    float m_rolloff = 0;
    float m_bandNoise[3] = {0, 0, 0};
    std::vector<float> m_pitchHistory;
    std::vector<float> m_pitchSorted;
    int m_lastVoiceUpdate = 0;
    VoiceCalibration m_profile;
    std::vector<float> m_binFrequency;  // f of each bin in 60…10000 Hz, in order
    std::vector<float> m_binPower;
};

}  // namespace quillora
