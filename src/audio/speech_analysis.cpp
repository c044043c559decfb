#include "audio/speech_analysis.h"

#include "audio/percentile.h"
#include "ml/fft_planning.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace quillora {

namespace {

float usableRate(float rate) { return std::isfinite(rate) && rate >= 16000 ? rate : 16000; }

}  // namespace

// A forward real-input FFT of size n, planned once. Bin k of its output equals bin k of the
// unnormalised complex FFT of the same real frame.
struct SpeechAnalysis::Transform {
    explicit Transform(int size)
        : input(fftwf_alloc_real(static_cast<std::size_t>(size))),
          output(fftwf_alloc_complex(static_cast<std::size_t>(size / 2 + 1))) {
        ml::serializeFftPlanning();
        plan = fftwf_plan_dft_r2c_1d(size, input, output, FFTW_ESTIMATE);
    }
    ~Transform() {
        if (plan) fftwf_destroy_plan(plan);
        fftwf_free(input);
        fftwf_free(output);
    }
    Transform(const Transform&) = delete;
    Transform& operator=(const Transform&) = delete;

    float* input;
    fftwf_complex* output;
    fftwf_plan plan = nullptr;
};

std::vector<float> SpeechAnalysis::hannWindow(int size) {
    std::vector<float> window(static_cast<std::size_t>(size));
    for (int i = 0; i < size; ++i)
        window[static_cast<std::size_t>(i)] = static_cast<float>(0.5 * (1 - std::cos(2 * std::numbers::pi * i / size)));
    return window;
}

SpeechAnalysis::SpeechAnalysis(float sampleRate, SpectralMode mode, SpeechSettings settings)
    : m_sampleRate(usableRate(sampleRate)),
      m_mode(mode),
      m_size(SpectralModes::spectrumSize(mode)),
      m_envelopeSize(std::max(1, static_cast<int>(std::lround(0.005 * m_sampleRate)))),
      m_transform(std::make_unique<Transform>(m_size)),
      m_ring(static_cast<std::size_t>(m_size)),
      m_window(hannWindow(m_size)),
      m_previous(static_cast<std::size_t>(m_size / 2)),
      m_settings(std::move(settings)),
      m_voice(m_sampleRate),
      m_profile(m_settings.calibration.value_or(VoiceCalibration{})) {
    m_gate.floor = m_profile.noiseFloor;
    m_gate.minima.reserve(ActivityGate::maximumMinima + 1);
    m_attacks.reserve(SpeechFeatures::maximumAttacks + 1);
    m_pitchHistory.reserve(maximumPitchHistory + 1);
    m_pitchSorted.reserve(maximumPitchHistory + 1);
    m_binFrequency.reserve(static_cast<std::size_t>(m_size / 2));
    m_binPower.reserve(static_cast<std::size_t>(m_size / 2));
}

SpeechAnalysis::~SpeechAnalysis() = default;

void SpeechAnalysis::consume(std::span<const float> samples) {
    const float dt = static_cast<float>(m_envelopeSize) / m_sampleRate;
    const float aEnv = 1 - std::exp(-dt / 0.02f);
    const float onsetDecay = std::exp(-dt / 0.08f);
    const float aBase = 1 - std::exp(-dt / 0.05f);
    const double rate = m_sampleRate;

    for (float s : samples) {
        s = std::isfinite(s) ? std::clamp(s, -1.0f, 1.0f) : 0.0f;
        m_ring[static_cast<std::size_t>(m_head)] = s;
        if (++m_head == m_size) m_head = 0;
        m_filled = std::min(m_filled + 1, m_size);
        ++m_sinceSpectrum;
        ++m_sampleCount;
        ++m_envelopeCount;
        m_sumSquares += s * s;

        m_voice.push(s, static_cast<double>(m_sampleCount) / rate, m_gate.active, m_settings.vowels);
        if (m_voice.updates() != m_lastVoiceUpdate) learnPitch();

        if (m_envelopeCount == m_envelopeSize) completeBlock(aEnv, onsetDecay, aBase, dt);

        if (m_filled == m_size && (m_spectrumCount == 0 || m_sinceSpectrum >= m_size / 2)) {
            spectrum();
            m_sinceSpectrum = 0;
            ++m_spectrumCount;
        }
    }
}

void SpeechAnalysis::learnPitch() {
    m_lastVoiceUpdate = m_voice.updates();
    const auto pitch = m_voice.pitch();
    if (!pitch || m_voice.confidence() < 0.8f || m_settings.calibration) return;
    m_pitchHistory.push_back(*pitch);
    if (m_pitchHistory.size() > maximumPitchHistory) m_pitchHistory.erase(m_pitchHistory.begin());
    const std::size_t count = m_pitchHistory.size();
    if (count >= 150 && count % 25 == 0) {
        m_profile.pitchLow = std::clamp(percentile(m_pitchHistory, 0.1f, m_pitchSorted), 60.0f, 570.0f);
        m_profile.pitchHigh =
            std::min(std::max(percentile(m_pitchHistory, 0.9f, m_pitchSorted), m_profile.pitchLow + 20), 600.0f);
    }
}

void SpeechAnalysis::completeBlock(float aEnv, float onsetDecay, float aBase, float dt) {
    const float p = m_sumSquares / static_cast<float>(m_envelopeSize);
    m_envelopePower += aEnv * (p - m_envelopePower);
    m_latest.rms = std::sqrt(std::max(m_envelopePower, 0.0f));
    m_latest.decibels = 20 * std::log10(std::max(m_latest.rms, 1e-7f));
    m_latest.level = std::clamp((m_latest.decibels + 60) / 48, 0.0f, 1.0f);
    m_latest.onset *= onsetDecay;
    m_latest.time = static_cast<double>(m_sampleCount) / m_sampleRate;

    const float raw = 10 * std::log10(std::max(p, 1e-14f));
    m_gate.update(raw, m_latest.decibels, dt);
    m_profile.noiseFloor = m_gate.floor;
    const float floor = m_gate.floor;

    const float rise = 10 * std::log10(std::max(p, 1e-14f) / std::max(m_baselinePower, 1e-10f));
    if (rise < m_settings.attackDB * 0.5f) m_armed = true;
    const bool strong = m_gate.active && raw > floor + 10 && rise >= m_settings.attackDB;
    const float strength = strong ? std::clamp((raw - floor - 6) / 30, 0.0f, 1.0f) : 0.0f;
    if (m_armed && m_gate.active && raw > floor + 10 && m_latest.time - m_lastAttack >= 0.05 &&
        (strong || (rise > 3 && m_latest.onset > 0.65f))) {
        ++m_attackID;
        m_lastAttack = m_latest.time;
        m_armed = false;
        if (m_attacks.size() == SpeechFeatures::maximumAttacks) m_attacks.erase(m_attacks.begin());
        m_attacks.push_back(AttackEvent{m_attackID, m_latest.time, std::max(strength, 0.1f)});
    }
    m_baselinePower += aBase * (p - m_baselinePower);

    m_sumSquares = 0;
    m_envelopeCount = 0;
    ++m_envelopeUpdates;
}

void SpeechAnalysis::spectrum() {
    const auto n = static_cast<std::size_t>(m_size);
    double energy = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const float v = m_ring[(static_cast<std::size_t>(m_head) + i) % n];
        m_transform->input[i] = v * m_window[i];
        energy += static_cast<double>(v) * v;
    }
    fftwf_execute(m_transform->plan);

    const double rate = m_sampleRate;
    const double scale = 1.0 / (static_cast<double>(n) * static_cast<double>(n));
    double logSum = 0, totalPower = 0, flux = 0, weighted = 0, magnitudes = 0;
    double bands[3] = {0, 0, 0};
    int bins = 0;
    m_binFrequency.clear();
    m_binPower.clear();
    for (std::size_t k = 1; k < n / 2; ++k) {
        const double re = m_transform->output[k][0];
        const double im = m_transform->output[k][1];
        const double f = rate * static_cast<double>(k) / static_cast<double>(n);
        const double power = (re * re + im * im) * scale;
        const auto magnitude = static_cast<float>(std::sqrt(power));
        if (f >= 60 && f < 10000) {
            logSum += std::log(std::max(power, 1e-14));
            ++bins;
            totalPower += power;
            m_binFrequency.push_back(static_cast<float>(f));
            m_binPower.push_back(static_cast<float>(power));
            bands[f < 300 ? 0 : f < 3000 ? 1 : 2] += power;
            flux += std::max(magnitude - m_previous[k], 0.0f);
            weighted += f * magnitude;
            magnitudes += magnitude;
        }
        m_previous[k] = magnitude;
    }

    const bool silent = energy / static_cast<double>(n) <= 1e-6;
    float flatness = 0;
    if (!silent && bins > 0)
        flatness = static_cast<float>(std::min(std::exp(logSum / bins) / std::max(totalPower / bins, 1e-14), 1.0));
    float rolloff = 0;
    if (!silent) {
        double running = 0;
        for (std::size_t i = 0; i < m_binPower.size(); ++i) {
            running += m_binPower[i];
            if (running >= 0.85 * totalPower) {
                rolloff = m_binFrequency[i];
                break;
            }
        }
    }

    if (!m_gate.active) {
        const auto alpha = static_cast<float>(1 - std::exp(-2.0 * static_cast<double>(n / 2) / rate));
        for (int b = 0; b < 3; ++b) m_bandNoise[b] += alpha * (static_cast<float>(bands[b]) - m_bandNoise[b]);
    }

    const double total = std::max(bands[0] + bands[1] + bands[2], 1e-12);
    const auto share = [&](int b) {
        return static_cast<float>(std::max(bands[b] - 2.0 * m_bandNoise[b], 0.0) / total);
    };
    if (silent) {
        m_latest.low = m_latest.mid = m_latest.high = m_latest.centroidHz = 0;
        flux = 0;
    } else {
        m_latest.low = share(0);
        m_latest.mid = share(1);
        m_latest.high = share(2);
        m_latest.centroidHz = static_cast<float>(weighted / std::max(magnitudes, 1e-9));
        flux = std::min(flux / std::max(magnitudes, 1e-9), 1.0);
    }
    m_latest.onset = std::max(m_latest.onset, static_cast<float>(flux));
    m_flatness = flatness;
    m_rolloff = rolloff;
}

void SpeechAnalysis::fillSpeech(SpeechFeatures& features) const {
    features.audio = m_latest;
    features.generation = m_generation;
    features.attacks.assign(m_attacks.begin(), m_attacks.end());
    features.active = m_gate.active;
    features.pitchHz = m_voice.pitch();
    features.pitchConfidence = m_voice.confidence();
    features.periodicity = m_voice.periodicity();
    features.vowel = m_voice.vowel();
    features.flatness = m_flatness;
    features.rolloffHz = m_rolloff;
    features.calibration = m_profile;
    features.captureTime = 0;
    features.analysisTime = 0;
    features.discontinuities = 0;
}

SpeechFeatures SpeechAnalysis::speech() const {
    SpeechFeatures features;
    fillSpeech(features);
    return features;
}

}  // namespace quillora
