// Recognition work done while a recording is made, on the tiny model (attention windows of two
// seconds): whatever the recording, the file's decode from the heard work gives the tokens and the
// first logits of the decode that starts from the file alone.

#include "audio/imported_audio_reader.h"
#include "ml/qwen3_asr/asr_stream.h"
#include "speech/qwen_decoding.h"
#include "speech/qwen_engine.h"
#include "speech/qwen_speech_model.h"
#include "speech_test_audio.h"
#include "support/async_test.h"
#include "support/temp_folder.h"
#include "tiny_asr_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <ostream>
#include <random>
#include <stop_token>
#include <thread>

using namespace quillora;

namespace {

constexpr int rate = 16000;
constexpr std::size_t decodedTokens = 12;

// Voice-like sound: two drifting tones under a syllable-rate envelope, with a little noise.
std::vector<float> voice(double seconds, float level, unsigned seed = 3) {
    std::vector<float> samples(std::size_t(seconds * rate));
    std::mt19937 generator(seed);
    std::normal_distribution<float> noise(0.0f, 0.02f);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const double t = double(i) / rate;
        const double envelope = 0.55 + 0.45 * std::sin(2 * std::numbers::pi * 3.1 * t);
        const double sound = std::sin(2 * std::numbers::pi * (180 + 40 * std::sin(t)) * t) +
                             0.5 * std::sin(2 * std::numbers::pi * 730 * t);
        samples[i] = level * (float(envelope * sound) / 1.5f + noise(generator));
    }
    return samples;
}

std::vector<float> joined(std::vector<float> first, const std::vector<float>& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// Whether a louder frame after the first finished window moves the floor under it.
enum class Redo { mayBe, never, some };

struct Recording {
    const char* name;
    std::vector<float> file;
    double heardSeconds;  // the part of the file the stream hears; the rest comes at the release
    QString hinted;       // the context known when the first window is ready
    QString context;      // the final request's
    Redo redo = Redo::mayBe;
    bool lastHeardDiffers = false;  // the file's last heard sample is not the one heard
    bool usesStream = true;
    std::optional<QString> known = std::nullopt;  // the context known at the first slice, if any
    bool redoesAnOpenChunk = false;               // the floor rises past a chunk convolved outside any finished window
};

void PrintTo(const Recording& recording, std::ostream* out) { *out << recording.name; }

std::vector<Recording> recordings() {
    const QString notes = QStringLiteral("Quillora meeting notes");
    return {
        {"speech", voice(5.3, 0.3f), 5.3, notes, notes},
        {"loudStart", joined(voice(0.4, 0.95f, 5), voice(5.0, 0.02f)), 5.4, {}, {}, Redo::never},
        {"loudEnd", joined(voice(5.0, 0.02f), voice(0.6, 0.95f, 5)), 5.6, {}, {}, Redo::some},
        {"loudEndAfterTheRelease", joined(voice(4.6, 0.02f), voice(0.6, 0.95f, 5)), 4.5, {}, {}, Redo::some},
        {"silence", test::silence(4.5), 4.5, {}, {}, Redo::never},
        {"hintArrivesLate", voice(6.1, 0.3f), 6.1, {}, notes},
        {"lastSampleDiffers", voice(4.4, 0.3f), 4.4, {}, {}, Redo::mayBe, true, false},
        {"underASecond", voice(0.7, 0.3f), 0.7, {}, {}},
        {"justOverASecond", voice(1.3, 0.3f), 1.3, {}, {}},
        {"prefixRunUnderAWindow", voice(1.5, 0.3f), 1.5, notes, notes, Redo::never, false, true, notes},
        {"prefixReplacedBeforeAudio", voice(5.3, 0.3f), 5.3, notes, notes, Redo::mayBe, false, true, QString()},
        {"prefixKeptAfterAudio", voice(5.3, 0.3f), 5.3, {}, notes, Redo::mayBe, false, true, QString()},
        {"floorRisesPastAnOpenChunk",
         joined(joined(voice(5.2, 0.02f), voice(0.3, 0.95f, 5)), voice(0.5, 0.02f)),
         6.0,
         {},
         {},
         Redo::some,
         false,
         true,
         std::nullopt,
         true},
        {"endsJustPastAChunk", voice(5.05, 0.3f), 5.05, {}, {}},
        {"heardIntoTheLastChunk", voice(5.8, 0.3f), 5.5, {}, {}},
    };
}

std::shared_ptr<QwenSpeechModel> tinyModel() {
    const auto folder = ml::test::sharedTinyAsrModel("speech-stream");
    if (folder.empty()) return nullptr;
    auto loaded = QwenSpeechModel::load(QString::fromStdString(folder.string()));
    if (!loaded) return nullptr;
    return std::dynamic_pointer_cast<QwenSpeechModel>(*loaded);
}

struct Decoded {
    std::vector<float> first;  // the logits of the first decode step
    std::vector<std::int64_t> tokens;
};

Decoded greedy(QwenSpeechModel& model, std::span<const float> file, const QString& context) {
    auto sequence = model.sequence(file, {});
    const auto prompt = model.prompt(sequence->audioTokens(), context, QStringLiteral("English"));
    Decoded decoded;
    decoded.first = sequence->forward(prompt, true);
    std::vector<float> row = decoded.first;
    for (std::size_t i = 0; i < decodedTokens; ++i) {
        const auto next = std::int32_t(std::max_element(row.begin(), row.end()) - row.begin());
        decoded.tokens.push_back(next);
        const std::int32_t id[] = {next};
        row = sequence->forward(id, false);
    }
    return decoded;
}

// The same tokens, and first logits within rounding of the largest.
void expectTheSameDecode(const Decoded& streamed, const Decoded& alone) {
    EXPECT_EQ(streamed.tokens, alone.tokens);
    ASSERT_EQ(streamed.first.size(), alone.first.size());
    float largest = 0;
    for (float value : alone.first) largest = std::max(largest, std::abs(value));
    for (std::size_t i = 0; i < alone.first.size(); ++i)
        ASSERT_LE(std::abs(streamed.first[i] - alone.first[i]), 1e-5f * largest) << "logit " << i;
}

std::vector<std::int32_t> promptPrefix(const QwenSpeechModel& model, const QString& context) {
    const auto none = model.prompt(0, context, QStringLiteral("English"));
    const auto one = model.prompt(1, context, QStringLiteral("English"));
    return {none.begin(), std::mismatch(none.begin(), none.end(), one.begin(), one.end()).first};
}

class HeardRecording : public testing::TestWithParam<Recording> {};

TEST_P(HeardRecording, GivesTheTokensAndFirstLogitsOfTheWholeFileAtOnce) {
    const auto model = tinyModel();
    if (!model) GTEST_SKIP() << "the tokenizer test data is not installed";
    const Recording& recording = GetParam();
    const Decoded alone = greedy(*model, recording.file, recording.context);

    auto stream = model->openStream();
    const auto heard = std::min(recording.file.size(), std::size_t(recording.heardSeconds * rate));
    // Slices of 20 ms, as the capture hands them over, each followed by the work they allow.
    for (std::size_t at = 0; at < heard; at += 320) {
        stream->append(std::span(recording.file).subspan(at, std::min<std::size_t>(320, heard - at)));
        if (at == 0 && recording.known) stream->setPrefix(promptPrefix(*model, *recording.known));
        if (stream->prefilledTokens() == 0 && stream->finishedWindows() > 0)
            stream->setPrefix(promptPrefix(*model, recording.hinted));
        while (true) {
            const auto stepped = stream->advance();
            ASSERT_TRUE(stepped.has_value()) << ml::describe(stepped.error());
            if (!*stepped) break;
        }
    }
    // The prompt's start runs before any window is ready.
    if (recording.known) {
        EXPECT_TRUE(stream->prefixRun());
    }
    if (heard > 2 * rate + 200) {
        EXPECT_GE(stream->finishedWindows(), 1);
        EXPECT_GT(stream->prefilledTokens(), 0);
        // A draft from the state leaves it as it was: the checks below still hold.
        ASSERT_TRUE(stream->caughtUp());
        const auto none = model->prompt(0, {}, QStringLiteral("English"));
        const auto one = model->prompt(1, {}, QStringLiteral("English"));
        const std::vector<std::int32_t> tail(std::mismatch(none.begin(), none.end(), one.begin(), one.end()).first,
                                             none.end());
        const std::vector<std::int32_t> start{11};
        const auto draft = stream->draft(tail, start, 6, DecodingModel::endTokens, [] { return true; });
        ASSERT_TRUE(draft.has_value());
        EXPECT_LE(draft->size(), 6u);
        EXPECT_EQ(draft->front(), 11);
    }
    std::vector<float> file = recording.file;
    if (recording.lastHeardDiffers) file[heard - 1] += 1.0f / 32768;

    model->offer(stream);
    const Decoded streamed = greedy(*model, file, recording.context);
    model->offer(nullptr);

    // A stream that was used has handed its caches over.
    EXPECT_EQ(stream->prefilledTokens() == 0, recording.usesStream);
    if (recording.redo != Redo::mayBe) {
        EXPECT_EQ(stream->redoneWindows() > 0, recording.redo == Redo::some);
    }
    if (recording.redoesAnOpenChunk) {
        EXPECT_GT(stream->redoneChunks(), stream->redoneWindows() * stream->windowFrames() / 100);
    }
    expectTheSameDecode(streamed, alone);
}

INSTANTIATE_TEST_SUITE_P(Recordings, HeardRecording, testing::ValuesIn(recordings()),
                         [](const testing::TestParamInfo<Recording>& info) { return std::string(info.param.name); });

struct HeardMeanwhile {
    const char* name;
    std::vector<float> file;
    double heardSeconds;  // heard and worked through before the rest comes in, as a draft decodes
    bool convolves;       // whether the rest's chunks may be convolved then
};

void PrintTo(const HeardMeanwhile& recording, std::ostream* out) { *out << recording.name; }

class HeardDuringADraft : public testing::TestWithParam<HeardMeanwhile> {};

// A draft's pauses take the stems of the chunks heard while it decodes, unless the floor moved
// under chunks already convolved; either way the file's decode from the heard work gives the
// tokens and first logits of the file alone.
TEST_P(HeardDuringADraft, ConvolvesOnlyWhatKeepsTheFilesDecode) {
    const auto model = tinyModel();
    if (!model) GTEST_SKIP() << "the tokenizer test data is not installed";
    const HeardMeanwhile& recording = GetParam();
    const Decoded alone = greedy(*model, recording.file, {});

    auto stream = model->openStream();
    const auto heard = std::size_t(recording.heardSeconds * rate);
    for (std::size_t at = 0; at < heard; at += 320) {
        stream->append(std::span(recording.file).subspan(at, std::min<std::size_t>(320, heard - at)));
        if (stream->prefilledTokens() == 0 && stream->finishedWindows() > 0)
            stream->setPrefix(promptPrefix(*model, {}));
        while (true) {
            const auto stepped = stream->advance();
            ASSERT_TRUE(stepped.has_value()) << ml::describe(stepped.error());
            if (!*stepped) break;
        }
    }
    ASSERT_TRUE(stream->caughtUp());
    const auto done = stream->doneFrames();
    stream->append(std::span(recording.file).subspan(heard));
    int convolved = 0;
    while (stream->convolveHeard()) ++convolved;
    EXPECT_EQ(convolved > 0, recording.convolves);
    EXPECT_EQ(stream->doneFrames() > done, recording.convolves);

    model->offer(stream);
    const Decoded streamed = greedy(*model, recording.file, {});
    model->offer(nullptr);
    expectTheSameDecode(streamed, alone);
}

INSTANTIATE_TEST_SUITE_P(
    Recordings, HeardDuringADraft,
    testing::Values(HeardMeanwhile{"quietRest", joined(voice(4.2, 0.3f), voice(2.1, 0.1f, 5)), 4.2, true},
                    HeardMeanwhile{"loudRest", joined(voice(4.2, 0.02f), voice(2.1, 0.95f, 5)), 4.2, false}),
    [](const testing::TestParamInfo<HeardMeanwhile>& info) { return std::string(info.param.name); });

// The first norm of every layer of one stack, run as it is, counting the layers begun and asking
// for the stop as the chosen one begins.
struct LayerWatch {
    std::stop_source stop;
    std::optional<int> stopAt;
    int begun = 0;
    int begunAfterStop = 0;

    class Norm final : public ml::Layer {
    public:
        Norm(LayerWatch& watch, ml::ModulePtr inner) : m_watch(watch), m_inner(std::move(inner)) {}
        ml::Array forward(const ml::Array& x) const override {
            if (m_watch.stop.stop_requested()) ++m_watch.begunAfterStop;
            if (++m_watch.begun == m_watch.stopAt) m_watch.stop.request_stop();
            return dynamic_cast<const ml::Layer&>(*m_inner).forward(x);
        }

    private:
        LayerWatch& m_watch;
        ml::ModulePtr m_inner;
    };

    // "audio_tower" or "model".
    void watch(ml::Module& tree, const std::string& stack) {
        const std::string norm = stack == "model" ? "input_layernorm" : "self_attn_layer_norm";
        const auto& layers = *tree.childAs<ml::Module>(stack).childList("layers");
        for (std::size_t i = 0; i < layers.size(); ++i)
            ASSERT_TRUE(tree.replaceModule(stack + ".layers." + std::to_string(i) + "." + norm,
                                           std::make_shared<Norm>(*this, layers[i]->child(norm)))
                            .has_value());
    }
    // The next pass runs to its end.
    void rearm() {
        stop = std::stop_source();
        stopAt.reset();
    }
};

struct StoppedPass {
    const char* name;
    std::string stack;  // where the stop lands
    bool streamed;      // in the heard work's step, else in a decode's prefill
};

void PrintTo(const StoppedPass& pass, std::ostream* out) { *out << pass.name; }

class StoppedBetweenLayers : public testing::TestWithParam<StoppedPass> {};

// A stop asked for while a layer runs ends the pass before the next layer, and what the pass had
// done is dropped: the next decode, or the heard work carried on, gives what it gives untouched.
TEST_P(StoppedBetweenLayers, EndsWithinALayerAndLeavesNothingBehind) {
    const auto model = tinyModel();
    if (!model) GTEST_SKIP() << "the tokenizer test data is not installed";
    const StoppedPass& pass = GetParam();
    const std::vector<float> file = voice(5.3, 0.3f);
    const Decoded alone = greedy(*model, file, {});
    LayerWatch watch;
    watch.watch(model->modules(), pass.stack);
    const auto layers = int(model->modules().childAs<ml::Module>(pass.stack).childList("layers")->size());
    ASSERT_GE(layers, 2);

    if (!pass.streamed) {
        QwenDecoding decoding{*model, {Language::english}, QString(), 40, true, UptimeClock()};
        const auto plain = decoding.run(file, std::nullopt, {});
        ASSERT_TRUE(plain.has_value());
        // Into the first layer of the prefill's pass.
        watch.begun = 0;
        watch.stopAt = 1;
        const auto stopped = decoding.run(file, std::nullopt, {}, watch.stop.get_token());
        ASSERT_FALSE(stopped.has_value());
        EXPECT_EQ(stopped.error(), QwenDecoding::Error(QwenDecoding::Cancelled{}));
        EXPECT_EQ(watch.begunAfterStop, 0);
        EXPECT_FALSE(model->takeFailure().has_value());
        watch.rearm();
        const auto again = decoding.run(file, std::nullopt, {});
        ASSERT_TRUE(again.has_value());
        EXPECT_EQ(again->tokens, plain->tokens);
        EXPECT_EQ(again->text, plain->text);
        return;
    }

    // The heard work carried on after the stop gives the bits it gives without one.
    const auto heard = [&](bool stopping) {
        auto stream = model->openStream();
        stream->setPrefix(promptPrefix(*model, {}));
        stream->append(file);
        // Into the last layer of the stack's first pass after the prompt's start: a window's
        // encoding, or the first audio tokens' prefill.
        const bool decoder = pass.stack == "model";
        int stops = 0;
        watch.rearm();
        while (true) {
            if (stopping && !watch.stopAt && (!decoder || (stream->prefixRun() && stream->finishedWindows() > 0)))
                watch.stopAt = watch.begun + layers;
            const std::int64_t windows = stream->finishedWindows();
            const std::int64_t prefilled = stream->prefilledTokens();
            const auto stepped = stream->advance(watch.stop.get_token());
            if (!stepped) {
                EXPECT_EQ(stepped.error().code, ml::TensorError::Code::stopped);
                EXPECT_EQ(watch.begunAfterStop, 0);
                EXPECT_EQ(stream->finishedWindows(), windows);
                EXPECT_EQ(stream->prefilledTokens(), prefilled);
                ++stops;
                watch.rearm();
                watch.stopAt = std::numeric_limits<int>::max();  // once
                continue;
            }
            if (!*stepped) break;
        }
        EXPECT_EQ(stops, stopping ? 1 : 0);
        EXPECT_TRUE(stream->caughtUp());
        model->offer(stream);
        const Decoded decoded = greedy(*model, file, {});
        model->offer(nullptr);
        EXPECT_EQ(stream->prefilledTokens(), 0);  // the stream was used
        return decoded;
    };
    const Decoded unstopped = heard(false);
    const Decoded stopped = heard(true);
    EXPECT_EQ(stopped.tokens, alone.tokens);
    EXPECT_EQ(stopped.tokens, unstopped.tokens);
    EXPECT_EQ(stopped.first, unstopped.first);
}

INSTANTIATE_TEST_SUITE_P(Passes, StoppedBetweenLayers,
                         testing::Values(StoppedPass{"decodesEncoder", "audio_tower", false},
                                         StoppedPass{"decodesPrefill", "model", false},
                                         StoppedPass{"heardWindow", "audio_tower", true},
                                         StoppedPass{"heardPrefill", "model", true}),
                         [](const testing::TestParamInfo<StoppedPass>& info) { return std::string(info.param.name); });

// What the heard work has done, against what the samples so far let it do: the finished chunks'
// frames, all of them done once the finished windows are prefilled and the chunks after them
// convolved.
TEST(HeardWork, CountsTheFramesItEncodedAndPrefilledAgainstTheFinishedChunks) {
    const auto model = tinyModel();
    if (!model) GTEST_SKIP() << "the tokenizer test data is not installed";
    auto stream = model->openStream();
    stream->setPrefix(promptPrefix(*model, {}));
    stream->append(voice(5.3, 0.3f));
    EXPECT_EQ(stream->readyFrames(), 500);
    EXPECT_EQ(stream->doneFrames(), 0);
    std::int64_t done = 0;
    while (true) {
        const auto stepped = stream->advance();
        ASSERT_TRUE(stepped.has_value());
        EXPECT_GE(stream->doneFrames(), done);  // never goes back
        done = stream->doneFrames();
        if (!*stepped) break;
    }
    EXPECT_EQ(stream->finishedWindows() * stream->windowFrames(), 400);
    EXPECT_EQ(stream->doneFrames(), 500);
}

template <typename T>
T await(QCoro::Task<T> task) {
    std::optional<T> result;
    EXPECT_TRUE(quillora::test::runTask(std::move(task), result, std::chrono::seconds(60)).finished);
    return result ? std::move(*result) : T(std::unexpected(SpeechError(EngineError::busy)));
}

// Through the engine: heard in slices while recording, the file's text is the text of the file
// alone; heard samples that the file does not begin with are set aside.
TEST(QwenEngineHearing, FileHeardWhileRecordedGivesTheTextOfTheFileAlone) {
    const auto folder = ml::test::sharedTinyAsrModel("speech-stream");
    if (folder.empty()) GTEST_SKIP() << "the tokenizer test data is not installed";
    quillora::test::TempFolder files;
    GPULease lease;
    QwenEngine engine(lease);
    ASSERT_TRUE(await(engine.load(QString::fromStdString(folder.string()))).has_value());

    const QString path = files.filePath("speech.wav");
    quillora::test::writeWav(path, voice(5.5, 0.3f));
    // The samples as the file holds them.
    auto samples = ImportedAudioReader().read(path.toStdString(), rate);
    ASSERT_TRUE(samples.has_value());
    const QList<Language> languages{Language::english, Language::german};
    const QString context = QStringLiteral("Quillora");
    const auto alone = await(engine.transcribe(path, context, languages));
    ASSERT_TRUE(alone.has_value()) << errorDescription(alone.error()).toStdString();

    for (const bool differs : {false, true}) {
        SCOPED_TRACE(differs ? "heard samples differ" : "heard samples match");
        std::vector<float> heard = *samples;
        if (differs) heard[heard.size() / 2] += 0.5f;
        engine.beginHearing(languages);
        engine.hint(context);
        for (std::size_t at = 0; at < heard.size(); at += 320)
            engine.hear(std::span(heard).subspan(at, std::min<std::size_t>(320, heard.size() - at)));
        for (int i = 0; i < 1000 && !engine.hearingIdle(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const auto streamed = await(engine.transcribe(path, context, languages));
        ASSERT_TRUE(streamed.has_value()) << errorDescription(streamed.error()).toStdString();
        EXPECT_EQ(streamed->text, alone->text);
        EXPECT_EQ(streamed->language, alone->language);
        EXPECT_EQ(streamed->stats->tokens, alone->stats->tokens);
        EXPECT_NEAR(streamed->languageCertainty, alone->languageCertainty, 1e-5);
    }
}

}  // namespace
