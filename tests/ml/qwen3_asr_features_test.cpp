// The speech model's log-mel front end against an independent NumPy computation, and the frame
// and token counts the encoder relies on.

#include "ml/qwen3_asr_features.h"

#include "speech_recordings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

namespace quillora::ml {
namespace {

// Our f32 features against NumPy's float64 ones.
constexpr double kFeatureDifference = 1e-4;

// Float64 throughout, straight from the definitions: Slaney mel scale and area norm, periodic
// Hann, centred reflect-padded STFT with its last frame dropped.
constexpr const char* kReference = R"PY(
import sys
import numpy as np

x = np.fromfile(sys.argv[1], dtype="<f4").astype(np.float64)
sr, n_fft, hop, n_mels = 16000, 400, 160, 128

def hz_to_mel(f):
    f = np.asarray(f, dtype=np.float64)
    return np.where(f < 1000.0, f * 3.0 / 200.0, 15.0 + 27.0 * np.log(np.maximum(f, 1e-9) / 1000.0) / np.log(6.4))

def mel_to_hz(m):
    m = np.asarray(m, dtype=np.float64)
    return np.where(m < 15.0, m * 200.0 / 3.0, 1000.0 * np.exp((m - 15.0) * np.log(6.4) / 27.0))

points = mel_to_hz(np.linspace(hz_to_mel(0.0), hz_to_mel(sr / 2), n_mels + 2))
bins = np.linspace(0, sr / 2, n_fft // 2 + 1)
fb = np.zeros((n_mels, bins.size))
for m in range(n_mels):
    lo, mid, hi = points[m], points[m + 1], points[m + 2]
    tri = np.maximum(0.0, np.minimum((bins - lo) / (mid - lo), (hi - bins) / (hi - mid)))
    fb[m] = tri * 2.0 / (hi - lo)

window = 0.5 - 0.5 * np.cos(2 * np.pi * np.arange(n_fft) / n_fft)
padded = np.pad(x, n_fft // 2, mode="reflect")
frames = 1 + (padded.size - n_fft) // hop
stack = np.stack([padded[i * hop:i * hop + n_fft] for i in range(frames)])
power = np.abs(np.fft.rfft(stack * window, axis=1)) ** 2
logmel = np.log10(np.maximum(fb @ power.T, 1e-10))[:, :-1]
logmel = np.maximum(logmel, logmel.max() - 8.0)
((logmel + 4.0) / 4.0).astype("<f4").tofile(sys.argv[2])
)PY";

TEST(AsrFeatures, MatchAnIndependentNumpyLogMelOnRealSpeech) {
    if (!test::runTool({"/usr/bin/python3", "-c", "import numpy"}))
        GTEST_SKIP() << "Debian's python3 with NumPy is not installed";
    test::ScratchFolder folder("asr-features");
    ASSERT_TRUE(test::speak("The quick brown fox jumps over the lazy dog, twice.", folder.path("speech.wav")));
    ASSERT_TRUE(test::toRawFloats({folder.path("speech.wav")}, folder.path("speech.f32")));
    {
        std::ofstream script(folder.path("logmel.py"));
        script << kReference;
    }
    ASSERT_TRUE(test::runTool({"/usr/bin/python3", folder.path("logmel.py").string(),
                               folder.path("speech.f32").string(), folder.path("expected.f32").string()}));

    const std::vector<float> samples = test::readRawFloats(folder.path("speech.f32"));
    const std::vector<float> expected = test::readRawFloats(folder.path("expected.f32"));
    const AudioFeatures ours = preprocessAudio(samples);
    const std::int64_t frames = static_cast<std::int64_t>(samples.size()) / 160;
    ASSERT_GT(frames, 100);
    ASSERT_EQ(ours.features.shape(), (Shape{1, 128, frames}));
    const std::vector<float> actual = ours.features.toFloats();
    ASSERT_EQ(actual.size(), expected.size());
    double worst = 0.0;
    for (std::size_t i = 0; i < actual.size(); ++i)
        worst = std::max(worst, std::abs(static_cast<double>(actual[i]) - expected[i]));
    EXPECT_LE(worst, kFeatureDifference);
}

TEST(AsrFeatures, MaskEveryKeptFrameAndCountTheirTokens) {
    // 2.5 s plus 100 samples: 250 frames (the partial hop is not a frame).
    std::vector<float> samples(40100);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = 0.3f * std::sin(0.05f * static_cast<float>(i));
    const AudioFeatures features = preprocessAudio(samples);
    EXPECT_EQ(features.featureMask.shape(), (Shape{1, 250}));
    for (const std::int32_t value : features.featureMask.toInts()) EXPECT_EQ(value, 1);
    EXPECT_EQ(features.audioTokenCount, 13 * 2 + 7);
}

TEST(AsrFeatures, ShortClipsStillGiveFramesAndNoneBelowOneHop) {
    // Fewer samples than the reflect padding: the padding folds back and forth like NumPy's.
    std::vector<float> samples(170, 0.25f);
    samples[3] = -0.5f;
    const AudioFeatures one = preprocessAudio(samples);
    EXPECT_EQ(one.features.shape(), (Shape{1, 128, 1}));
    EXPECT_EQ(one.audioTokenCount, 1);
    for (const float value : one.features.toFloats()) EXPECT_TRUE(std::isfinite(value));

    const AudioFeatures none = preprocessAudio(std::vector<float>(159, 0.1f));
    EXPECT_EQ(none.features.shape(), (Shape{1, 128, 0}));
    EXPECT_EQ(none.audioTokenCount, 0);
}

TEST(AsrFeatures, TokenCountFollowsTheEncodersStridesForManyLengths) {
    struct Case {
        std::int64_t frames;
        std::int64_t tokens;
    };
    const Case cases[] = {{0, 0},    {1, 1},    {2, 1},      {8, 1},      {9, 2},      {16, 2},
                          {17, 3},   {50, 7},   {99, 13},    {100, 13},   {101, 14},   {150, 20},
                          {199, 26}, {200, 26}, {1000, 130}, {1001, 131}, {3000, 390}, {120000, 15600}};
    for (const auto& [frames, tokens] : cases) EXPECT_EQ(audioTokenCount(frames), tokens) << frames << " frames";
    // Against three ceiling halvings of the remainder, for every length up to a minute.
    for (std::int64_t frames = 0; frames <= 6000; ++frames) {
        std::int64_t rest = frames % 100;
        for (int i = 0; i < 3; ++i) rest = (rest + 1) / 2;
        ASSERT_EQ(audioTokenCount(frames), 13 * (frames / 100) + rest) << frames << " frames";
    }
    EXPECT_EQ(featureFrameCount(16000), 100);
    EXPECT_EQ(featureFrameCount(16159), 100);
    EXPECT_EQ(featureFrameCount(16160), 101);
}

}  // namespace
}  // namespace quillora::ml
