#include "audio/voice_tracker.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

namespace quillora {

VoiceResampler::VoiceResampler(float sampleRate)
    : m_ratio(12000.0 / double(sampleRate)), m_kernels(std::size_t(phases) * taps) {
    const double r = sampleRate;
    const double fc = std::min(0.4 * r, 5000.0) / r;
    for (int p = 0; p < phases; ++p) {
        double sum = 0;
        std::array<double, taps> kernel{};
        for (int j = 0; j < taps; ++j) {
            const double t = j - 31.5 - p / 128.0;
            const double ideal =
                std::abs(t) < 1e-8 ? 2 * fc : std::sin(2 * std::numbers::pi * fc * t) / (std::numbers::pi * t);
            const double window = 0.42 - 0.5 * std::cos(2 * std::numbers::pi * j / 63.0) +
                                  0.08 * std::cos(4 * std::numbers::pi * j / 63.0);
            kernel[std::size_t(j)] = ideal * window;
            sum += kernel[std::size_t(j)];
        }
        for (int j = 0; j < taps; ++j) m_kernels[std::size_t(p * taps + j)] = float(kernel[std::size_t(j)] / sum);
    }
}

std::optional<float> VoiceResampler::push(float x) {
    m_history[std::size_t(m_head)] = x;
    m_head = (m_head + 1) % taps;
    m_phase += m_ratio;
    if (m_phase < 1) return std::nullopt;
    m_phase -= 1;
    const int k = std::clamp(int(m_phase / m_ratio * 128), 0, phases - 1);
    const float* kernel = m_kernels.data() + std::size_t(k) * taps;
    float sum = 0;
    for (int i = 0; i < taps; ++i) sum += m_history[std::size_t((m_head - 1 - i + 2 * taps) % taps)] * kernel[i];
    return sum;
}

VoiceTracker::VoiceTracker(float sampleRate) : m_converter(sampleRate) {}

void VoiceTracker::push(float x, double time, bool active, bool vowels) {
    const auto y = m_converter.push(x);
    if (!y) return;
    m_ring[std::size_t(m_head)] = *y;
    m_head = (m_head + 1) % frameSize;
    m_count = std::min(m_count + 1, frameSize);
    ++m_since;
    if (m_count < frameSize || m_since < hop) return;
    m_since = 0;
    ++m_updates;
    for (int i = 0; i < frameSize; ++i) m_frame[std::size_t(i)] = m_ring[std::size_t((m_head + i) % frameSize)];
    take(active ? yinPitch(m_frame) : std::nullopt, time, m_frame, vowels);
}

void VoiceTracker::take(std::optional<PitchEstimate> estimate, double time, std::span<const float> frame, bool vowels) {
    if (estimate) {
        // An octave-sized jump needs a second frame that agrees with it.
        if (m_previousPitch && std::abs(std::log2(estimate->pitch / *m_previousPitch)) > 0.65f) {
            if (m_pendingPitch && std::abs(std::log2(estimate->pitch / *m_pendingPitch)) < 0.15f) {
                m_pendingPitch.reset();
            } else {
                m_pendingPitch = estimate->pitch;
                estimate.reset();
            }
        } else if (m_previousPitch) {
            m_pendingPitch.reset();
        }
    }
    if (estimate) {
        m_pitch = m_previousPitch = estimate->pitch;
        m_confidence = m_periodicity = estimate->confidence;
        m_lastValid = time;
        const auto resonance = vowels ? vowelResonances(frame, m_vowelScratch) : std::nullopt;
        if (resonance && resonance->confidence >= 0.55f) {
            const bool agrees = m_previousVowel && std::abs(resonance->f1 - m_previousVowel->f1) < 150 &&
                                std::abs(resonance->f2 - m_previousVowel->f2) < 250;
            m_vowel = agrees ? resonance : std::nullopt;
            m_previousVowel = resonance;
        } else {
            m_vowel.reset();
            m_previousVowel.reset();
        }
        return;
    }
    m_confidence = m_periodicity = 0;
    if (time - m_lastValid > 0.08) {
        m_pitch.reset();
        m_previousPitch.reset();
    }
    m_vowel.reset();
    m_previousVowel.reset();
}

std::optional<VoiceTracker::PitchEstimate> VoiceTracker::yinPitch(std::span<const float> x) {
    const std::size_t n = x.size();
    if (n < std::size_t(frameSize)) return std::nullopt;
    double energy = 0;
    for (const float v : x) energy += double(v) * v;
    if (!(energy / double(n) > 1e-8)) return std::nullopt;

    constexpr int maxLag = 200;
    std::array<double, maxLag + 1> d{};
    const std::size_t terms = n - maxLag;
    for (int tau = 1; tau <= maxLag; ++tau) {
        double sum = 0;
        for (std::size_t k = 0; k < terms; ++k) {
            const double diff = double(x[k]) - x[k + std::size_t(tau)];
            sum += diff * diff;
        }
        d[std::size_t(tau)] = sum;
    }
    std::array<double, maxLag + 1> normalized{};
    double running = 0;
    for (int tau = 1; tau <= maxLag; ++tau) {
        running += d[std::size_t(tau)];
        normalized[std::size_t(tau)] = running > 1e-12 ? d[std::size_t(tau)] * tau / running : 1.0;
    }
    int tau = 20;
    while (tau <= maxLag && !(normalized[std::size_t(tau)] < 0.2)) ++tau;
    if (tau > maxLag) return std::nullopt;
    while (tau < maxLag && normalized[std::size_t(tau + 1)] < normalized[std::size_t(tau)]) ++tau;
    const double a = normalized[std::size_t(tau - 1)];
    const double b = normalized[std::size_t(tau)];
    const double c = normalized[std::size_t(std::min(tau + 1, maxLag))];
    const double g = a + c - 2 * b;
    const double shift = std::abs(g) > 1e-9 ? std::clamp(0.5 * (a - c) / g, -0.5, 0.5) : 0.0;
    const float pitch = float(12000.0 / (tau + shift));
    const float confidence = float(1 - b);
    if (pitch < 60 || pitch > 600 || confidence < 0.8f) return std::nullopt;
    return PitchEstimate{pitch, confidence};
}

bool VoiceTracker::vowelSignal(std::span<const float> frame, VowelScratch& scratch) {
    constexpr std::size_t length = VowelScratch::signalLength;
    if (frame.size() < length) return false;
    const auto x = frame.last(length);
    auto& y = scratch.signal;
    y[0] = 0.0f;
    double energy = 0;
    for (std::size_t i = 1; i < length; ++i) {
        const double w = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * double(i) / 479.0);
        y[i] = float(w * (x[i] - 0.97 * x[i - 1]));
        energy += double(y[i]) * y[i];
    }
    return energy > 1e-6;
}

std::optional<std::array<double, 13>> VoiceTracker::burgCoefficients(VowelScratch& scratch) {
    const auto& y = scratch.signal;
    auto& f = scratch.forward;
    auto& b = scratch.backward;
    std::size_t n = y.size() - 1;
    std::copy(y.begin() + 1, y.end(), f.begin());
    std::copy(y.begin(), y.end() - 1, b.begin());
    std::array<double, 13> a{1.0};
    for (int m = 1; m <= 12; ++m) {
        double num = 0, den = 0;
        for (std::size_t i = 0; i < n; ++i) {
            num += f[i] * b[i];
            den += f[i] * f[i] + b[i] * b[i];
        }
        if (den <= 1e-12) return std::nullopt;
        const double k = -2 * num / den;
        if (!std::isfinite(k) || std::abs(k) >= 0.9999) return std::nullopt;
        std::array<double, 13> next = a;
        next[std::size_t(m)] = k;
        for (int i = 1; i < m; ++i) next[std::size_t(i)] = a[std::size_t(i)] + k * a[std::size_t(m - i)];
        a = next;
        if (n < 2) return std::nullopt;
        // In place: f[i] reads only later entries, b[i] needs f[i] as it was.
        for (std::size_t i = 0; i + 1 < n; ++i) {
            const double forward = f[i];
            f[i] = f[i + 1] + k * b[i + 1];
            b[i] = b[i] + k * forward;
        }
        --n;
    }
    return a;
}

void VoiceTracker::resonanceEnvelope(const std::array<double, 13>& a, VowelScratch& scratch) {
    for (std::size_t i = 0; i < scratch.envelope.size(); ++i) {
        const double w = 2 * std::numbers::pi * resonanceFrequency(i) / 12000.0;
        std::complex<double> sum = 0;
        for (std::size_t k = 0; k < a.size(); ++k) sum += a[k] * std::polar(1.0, -w * double(k));
        scratch.envelope[i] = 1.0 / std::max(std::norm(sum), 1e-12);
    }
}

void VoiceTracker::resonanceCandidates(VowelScratch& scratch) {
    const auto& env = scratch.envelope;
    scratch.candidateCount = 0;
    const int last = int(env.size()) - 1;  // 545
    for (int i = 1; i < last; ++i) {
        if (!(env[std::size_t(i)] > env[std::size_t(i - 1)] && env[std::size_t(i)] >= env[std::size_t(i + 1)]))
            continue;
        const double half = env[std::size_t(i)] / 2;
        int left = 0;
        for (int j = i; j >= 1; --j)
            if (env[std::size_t(j)] <= half) {
                left = j;
                break;
            }
        int right = last;
        for (int j = i + 1; j <= last - 1; ++j)
            if (env[std::size_t(j)] <= half) {
                right = j;
                break;
            }
        const double width = (right - left) * 10.0;
        const double reference =
            std::max(env[std::size_t(std::max(i - 15, 0))], env[std::size_t(std::min(i + 15, last))]);
        const double prominence = env[std::size_t(i)] / std::max(reference, 1e-12);
        if (width >= 40 && width <= 600 && prominence >= 1.4)
            scratch.candidates[scratch.candidateCount++] = {resonanceFrequency(std::size_t(i)),
                                                            float(std::min(0.25 * prominence, 1.0))};
    }
}

std::optional<VowelResonance> VoiceTracker::vowelResonances(std::span<const float> frame) {
    VowelScratch scratch;
    return vowelResonances(frame, scratch);
}

std::optional<VowelResonance> VoiceTracker::vowelResonances(std::span<const float> frame, VowelScratch& scratch) {
    if (!vowelSignal(frame, scratch)) return std::nullopt;
    const auto coefficients = burgCoefficients(scratch);
    if (!coefficients) return std::nullopt;
    resonanceEnvelope(*coefficients, scratch);
    resonanceCandidates(scratch);
    const auto candidates = std::span(scratch.candidates).first(scratch.candidateCount);
    const auto f1 =
        std::ranges::find_if(candidates, [](const Candidate& c) { return c.frequency >= 150 && c.frequency <= 1100; });
    if (f1 == candidates.end()) return std::nullopt;
    const auto f2 = std::find_if(f1 + 1, candidates.end(), [&](const Candidate& c) {
        return c.frequency > f1->frequency + 200 && c.frequency <= 3500;
    });
    if (f2 == candidates.end()) return std::nullopt;
    return VowelResonance{f1->frequency, f2->frequency, std::min(f1->strength, f2->strength)};
}

}  // namespace quillora
