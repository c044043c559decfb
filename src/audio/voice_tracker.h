#pragma once

#include "audio/speech_features.h"

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

namespace quillora {

// Brings the capture rate down to the tracker's 12 kHz with 128 polyphase 64-tap windowed-sinc
// filters, built once.
class VoiceResampler {
public:
    static constexpr int taps = 64;
    static constexpr int phases = 128;

    explicit VoiceResampler(float sampleRate);
    [[nodiscard]] std::optional<float> push(float x);
    [[nodiscard]] double ratio() const { return m_ratio; }

private:
    double m_ratio;
    double m_phase = 0;
    int m_head = 0;
    std::array<float, taps> m_history{};
    std::vector<float> m_kernels;  // phases × taps
};

// Follows the voice's pitch (YIN with an octave-jump guard) and, on request, its first two vowel
// resonances (order-12 Burg prediction), on a 64 ms window analysed every 20 ms at 12 kHz.
class VoiceTracker {
public:
    static constexpr float rate = 12000;
    static constexpr int frameSize = 768;
    static constexpr int hop = 240;

    struct PitchEstimate {
        float pitch;
        float confidence;
    };

    explicit VoiceTracker(float sampleRate);

    void push(float x, double time, bool active, bool vowels);
    // One analysed frame's outcome: the jump guard, the hold and the vowel agreement.
    void take(std::optional<PitchEstimate> estimate, double time, std::span<const float> frame, bool vowels);

    [[nodiscard]] std::optional<float> pitch() const { return m_pitch; }
    [[nodiscard]] float confidence() const { return m_confidence; }
    [[nodiscard]] float periodicity() const { return m_periodicity; }
    [[nodiscard]] std::optional<VowelResonance> vowel() const { return m_vowel; }
    [[nodiscard]] int updates() const { return m_updates; }

    [[nodiscard]] static std::optional<PitchEstimate> yinPitch(std::span<const float> frame);
    [[nodiscard]] static std::optional<VowelResonance> vowelResonances(std::span<const float> frame);

    struct Candidate {
        float frequency;
        float strength;
    };
    // Working storage of one vowel analysis, sized once so that a frame allocates nothing.
    struct VowelScratch {
        static constexpr std::size_t signalLength = 480;
        static constexpr std::size_t bands = 546;  // 50 Hz to 5.5 kHz in 10 Hz steps
        std::array<float, signalLength> signal{};
        std::array<double, signalLength - 1> forward{};
        std::array<double, signalLength - 1> backward{};
        std::array<double, bands> envelope{};
        std::array<Candidate, bands> candidates{};
        std::size_t candidateCount = 0;
    };
    [[nodiscard]] static std::optional<VowelResonance> vowelResonances(std::span<const float> frame,
                                                                       VowelScratch& scratch);
    [[nodiscard]] static bool vowelSignal(std::span<const float> frame, VowelScratch& scratch);
    [[nodiscard]] static std::optional<std::array<double, 13>> burgCoefficients(VowelScratch& scratch);
    [[nodiscard]] static float resonanceFrequency(std::size_t band) { return 50.0f + 10.0f * float(band); }
    static void resonanceEnvelope(const std::array<double, 13>& coefficients, VowelScratch& scratch);
    static void resonanceCandidates(VowelScratch& scratch);

private:
    VoiceResampler m_converter;
    std::array<float, frameSize> m_ring{};
    int m_head = 0;
    int m_count = 0;
    int m_since = 0;
    double m_lastValid = -1;
    std::optional<float> m_previousPitch;
    std::optional<float> m_pendingPitch;
    std::optional<VowelResonance> m_previousVowel;
    std::optional<float> m_pitch;
    float m_confidence = 0;
    float m_periodicity = 0;
    std::optional<VowelResonance> m_vowel;
    int m_updates = 0;
    std::vector<float> m_frame = std::vector<float>(frameSize);
    VowelScratch m_vowelScratch;
};

}  // namespace quillora
