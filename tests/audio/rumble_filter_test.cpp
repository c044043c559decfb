#include "audio/rumble_filter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

using namespace quillora;

namespace {

// The same high-pass in double precision throughout, from the cookbook's formulas.
std::vector<double> referenceHighPass(const std::vector<double>& input, double rate) {
    const double w0 = 2 * std::numbers::pi * 80 / rate;
    const double alpha = std::sin(w0) / (2 * (1 / std::sqrt(2.0)));
    const double a0 = 1 + alpha;
    const double b0 = (1 + std::cos(w0)) / 2 / a0, b1 = -(1 + std::cos(w0)) / a0, b2 = b0;
    const double a1 = -2 * std::cos(w0) / a0, a2 = (1 - alpha) / a0;
    std::vector<double> out(input.size());
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;  // direct form I, independent of the code under test
    for (std::size_t n = 0; n < input.size(); ++n) {
        out[n] = b0 * input[n] + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1, x1 = input[n], y2 = y1, y1 = out[n];
    }
    return out;
}

double rms(const float* data, std::size_t count) {
    double sum = 0;
    for (std::size_t i = 0; i < count; ++i) sum += double(data[i]) * data[i];
    return std::sqrt(sum / double(count));
}

}  // namespace

TEST(RumbleFilter, CoefficientsMatchTheCookbookHighPassAt80Hz) {
    for (const double rate : {16000.0, 44100.0, 48000.0, 96000.0}) {
        const auto c = RumbleFilter::design(rate);
        const double w0 = 2 * std::numbers::pi * 80 / rate;
        const double alpha = std::sin(w0) / std::sqrt(2.0);
        EXPECT_FLOAT_EQ(c.b0, float((1 + std::cos(w0)) / 2 / (1 + alpha))) << rate;
        EXPECT_FLOAT_EQ(c.b1, -2 * c.b0) << rate;
        EXPECT_FLOAT_EQ(c.b2, c.b0) << rate;
        EXPECT_FLOAT_EQ(c.a1, float(-2 * std::cos(w0) / (1 + alpha))) << rate;
        EXPECT_FLOAT_EQ(c.a2, float((1 - alpha) / (1 + alpha))) << rate;
    }
}

TEST(RumbleFilter, FollowsADoublePrecisionReferenceAcrossSlices) {
    constexpr double rate = 48000;
    std::mt19937 random(7);
    std::normal_distribution<double> noise(0, 0.3);
    std::vector<double> input(48000);
    for (std::size_t i = 0; i < input.size(); ++i)
        input[i] = 0.4 * std::sin(2 * std::numbers::pi * 50 * double(i) / rate) + noise(random);
    const auto expected = referenceHighPass(input, rate);

    RumbleFilter filter(rate, 1);
    std::vector<float> samples(input.begin(), input.end());
    // Uneven slices: the state must carry over exactly.
    std::size_t offset = 0;
    for (std::uint32_t slice : {1u, 479u, 480u, 4096u}) {
        while (offset + slice <= samples.size() && offset < 40000) {
            AudioBuffer buffer{1, slice * 4, samples.data() + offset};
            filter.process(std::span(&buffer, 1), slice);
            offset += slice;
        }
    }
    double error = 0, power = 0;
    for (std::size_t i = 0; i < offset; ++i) {
        error += (samples[i] - expected[i]) * (samples[i] - expected[i]);
        power += expected[i] * expected[i];
    }
    // Float32 coefficients and state put the error near -78 dB; a wrong coefficient or a lost
    // state between slices lands far above -70 dB.
    EXPECT_LT(error / power, 1e-7);
}

TEST(RumbleFilter, RemovesDcAndPassesSpeechBandTones) {
    constexpr std::uint32_t frames = 48000;
    std::vector<float> dc(frames, 0.5f), tone(frames);
    for (std::uint32_t i = 0; i < frames; ++i)
        tone[i] = 0.5f * float(std::sin(2 * std::numbers::pi * 1000 * i / 48000.0));
    const float toneRms = float(rms(tone.data(), frames));
    std::vector<AudioBuffer> buffers{{1, frames * 4, dc.data()}, {1, frames * 4, tone.data()}};
    RumbleFilter filter(48000, 2);
    filter.process(buffers, frames);
    EXPECT_LT(std::abs(dc.back()), 1e-4f);
    EXPECT_NEAR(rms(tone.data() + 4800, frames - 4800) / toneRms, 1.0, 0.01);
}

TEST(RumbleFilter, SkipsANullBufferButKeepsEachChannelOnItsOwnState) {
    std::vector<float> left(64, 1.0f), right(64, 1.0f), alone(64, 1.0f);
    std::vector<AudioBuffer> both{{1, 256, left.data()}, {1, 256, right.data()}};
    std::vector<AudioBuffer> withNull{{1, 256, nullptr}, {1, 256, alone.data()}};
    RumbleFilter a(48000, 2), b(48000, 2);
    a.process(both, 64);
    b.process(withNull, 64);
    // The second channel in `b` used state pair 1 from zero, exactly as in `a`.
    EXPECT_EQ(alone, right);
    // A buffer beyond the channel count is left alone.
    std::vector<float> extra(8, 1.0f);
    std::vector<AudioBuffer> three{{1, 32, left.data()}, {1, 32, right.data()}, {1, 32, extra.data()}};
    a.process(three, 8);
    EXPECT_EQ(extra, std::vector<float>(8, 1.0f));
}
