// Cutting long audio into chunks, on real speech with known silences between phrases.

#include "ml/audio_split.h"

#include "speech_recordings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace quillora::ml {
namespace {

constexpr int kRate = 16000;

// Every chunk starts where the previous ended, and together they hold exactly the audio.
void expectTiling(const std::vector<AudioChunk>& chunks, const std::vector<float>& audio) {
    std::int64_t next = 0;
    for (const AudioChunk& chunk : chunks) {
        ASSERT_EQ(chunk.offset, next);
        const std::vector<float> values = chunk.samples.toFloats();
        const auto length = std::min<std::int64_t>(static_cast<std::int64_t>(values.size()),
                                                   static_cast<std::int64_t>(audio.size()) - next);
        ASSERT_TRUE(std::equal(values.begin(), values.begin() + length, audio.begin() + next));
        next += length;
    }
    EXPECT_EQ(next, static_cast<std::int64_t>(audio.size()));
}

TEST(AudioSplit, CutsLongSpeechInsideTheSilencesBetweenPhrases) {
    test::ScratchFolder folder("audio-split");
    const std::vector<std::string> phrases = {"one two three",    "the weather is fine today", "please call me back",
                                              "seven eight nine", "good morning everyone",     "see you soon"};
    ASSERT_TRUE(test::runTool(
        {"sox", "-n", "-r", "16000", "-c", "1", folder.path("silence.wav").string(), "trim", "0", "0.7"}));
    std::vector<std::filesystem::path> pieces;
    // Where each phrase's speech starts and ends in the whole audio (loud samples only: espeak-ng
    // leaves quiet edges of its own).
    std::vector<std::pair<std::int64_t, std::int64_t>> speech;
    std::int64_t offset = 0;
    for (std::size_t i = 0; i < phrases.size(); ++i) {
        const auto spoken = folder.path("phrase" + std::to_string(i) + ".wav");
        const auto resampled = folder.path("phrase" + std::to_string(i) + "-16k.wav");
        const auto raw = folder.path("phrase" + std::to_string(i) + ".f32");
        ASSERT_TRUE(test::speak(phrases[i], spoken));
        ASSERT_TRUE(test::runTool({"sox", spoken.string(), "-r", "16000", resampled.string()}));
        ASSERT_TRUE(test::toRawFloats({resampled}, raw));
        const std::vector<float> values = test::readRawFloats(raw);
        const auto loud = [](float x) { return std::abs(x) > 0.02f; };
        const auto first = std::find_if(values.begin(), values.end(), loud) - values.begin();
        const auto last = values.rend() - std::find_if(values.rbegin(), values.rend(), loud);
        ASSERT_LT(first, last);
        speech.emplace_back(offset + first, offset + last);
        offset += static_cast<std::int64_t>(values.size()) + (i + 1 < phrases.size() ? 11200 : 0);
        pieces.push_back(resampled);
        if (i + 1 < phrases.size()) pieces.push_back(folder.path("silence.wav"));
    }
    ASSERT_TRUE(test::toRawFloats(pieces, folder.path("all.f32")));
    const std::vector<float> audio = test::readRawFloats(folder.path("all.f32"));
    ASSERT_EQ(static_cast<std::int64_t>(audio.size()), offset);

    // Short lengths with the shape of the real ones: every search window spans a silence.
    const AudioSplitSettings settings{
        .chunkSeconds = 4.0, .minimumChunkSeconds = 1.0, .searchExpansionSeconds = 2.0, .minimumWindowSeconds = 0.1};
    const std::vector<AudioChunk> chunks = splitAudio(audio, kRate, settings);
    ASSERT_GE(chunks.size(), 3u);
    expectTiling(chunks, audio);
    for (std::size_t i = 1; i < chunks.size(); ++i) {
        const std::int64_t cut = chunks[i].offset;
        const bool inSpeech = std::any_of(speech.begin(), speech.end(),
                                          [cut](const auto& span) { return cut >= span.first && cut < span.second; });
        EXPECT_FALSE(inSpeech) << "cut at " << static_cast<double>(cut) / kRate << " s";
    }
}

TEST(AudioSplit, KeepsAudioUpToOneChunkWholeHoweverShort) {
    for (const std::size_t length : {1u, 800u, 15999u, 64000u}) {
        const std::vector<float> audio(length, 0.1f);
        const auto chunks = splitAudio(audio, kRate, {.chunkSeconds = 4.0});
        ASSERT_EQ(chunks.size(), 1u) << length;
        EXPECT_EQ(chunks[0].samples.shape(), (Shape{static_cast<std::int64_t>(length)}));
        EXPECT_EQ(chunks[0].offset, 0);
    }
    EXPECT_TRUE(splitAudio({}, kRate).empty());
}

TEST(AudioSplit, PadsAShortTailChunkToTheMinimumWithSilence) {
    // 4.2 s of steady noise: the cut lands near 4 s and leaves a tail shorter than a second.
    std::vector<float> audio(67200);
    for (std::size_t i = 0; i < audio.size(); ++i) audio[i] = 0.2f + 0.1f * static_cast<float>((i * 7919) % 13) / 13.0f;
    audio[64000] = 0.0f;  // the quietest sample, right at the mark
    const auto chunks = splitAudio(audio, kRate, {.chunkSeconds = 4.0, .searchExpansionSeconds = 0.1});
    ASSERT_EQ(chunks.size(), 2u);
    EXPECT_EQ(chunks[1].offset, 64000);
    ASSERT_EQ(chunks[1].samples.shape(), (Shape{16000}));
    const std::vector<float> tail = chunks[1].samples.toFloats();
    EXPECT_EQ(tail[3199], audio.back());
    EXPECT_TRUE(std::all_of(tail.begin() + 3200, tail.end(), [](float x) { return x == 0.0f; }));
    expectTiling(chunks, audio);
}

}  // namespace
}  // namespace quillora::ml
