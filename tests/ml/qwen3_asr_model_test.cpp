// The Qwen3-ASR model on tiny random-weight folders: the audio tower and the whole forward pass
// against an independent NumPy implementation, prompts, and the refusals of a malformed call.

#include "ml/qwen3_asr/qwen3_asr_model.h"

#include "child_process.h"
#include "ml/decoder/low_rank_linear.h"
#include "speech_recordings.h"
#include "test_data.h"
#include "tiny_asr_model.h"
#include "tiny_model.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>

namespace quillora::ml {
namespace {

// The audio tower's f32 sums against NumPy's.
constexpr float kEncodedDifference = 1e-4f;
// The largest logit apart from NumPy's, after the integer matrix-vector products.
constexpr float kLogitDifference = 2e-3f;
// Logits of a prompt in prefill steps against one whole pass: the sums split differently.
constexpr float kSteppedLogitDifference = 1e-4f;
// Encodings of the same audio in windows of different sizes.
constexpr float kWindowedDifference = 1e-6f;

namespace fs = std::filesystem;

struct Variant {
    const char* name;
    test::TinyAsrModelOptions options;
};

const Variant kVariants[] = {
    {"MlxBf16Tower", {}},
    {"HuggingFaceF32", {.audioType = Dtype::f32, .huggingFace = true}},
    {"QuantizedTower", {.quantizedAudioTower = true}},
};

std::shared_ptr<Qwen3AsrModel> loadTiny(const Variant& variant = kVariants[0]) {
    const fs::path folder = test::sharedTinyAsrModel(variant.name, variant.options);
    if (folder.empty()) {
        ADD_FAILURE() << "the tiny model could not be written (tokenizer test data missing?)";
        return nullptr;
    }
    auto model = Qwen3AsrModel::load(folder);
    if (!model) {
        ADD_FAILURE() << describe(model.error());
        return nullptr;
    }
    return *model;
}

// 48,850 samples of espeak-ng speech (zero-padded if the voice is quicker): 305 frames, which
// the encoder turns into 3·13 + 1 = 40 tokens attended in windows of 26 and 14.
std::vector<float> spokenAudio(std::size_t samples) {
    test::ScratchFolder folder("asr-speech");
    std::vector<float> audio;
    if (test::speak("the weather is fine today, please call me back", folder.path("speech.wav")) &&
        test::toRawFloats({folder.path("speech.wav")}, folder.path("speech.f32")))
        audio = test::readRawFloats(folder.path("speech.f32"));
    audio.resize(samples, 0.0f);
    return audio;
}

bool numpyAvailable() {
    const auto result = tokenizer_test::runProcess({"/usr/bin/python3", "-c", "import numpy"}, "");
    return result && result->exitCode == 0;
}

std::vector<float> readFloats(const fs::path& file, std::size_t count) {
    std::vector<float> values(count);
    std::ifstream in(file, std::ios::binary);
    in.read(reinterpret_cast<char*>(values.data()), static_cast<std::streamsize>(count * sizeof(float)));
    if (in.gcount() != static_cast<std::streamsize>(count * sizeof(float))) ADD_FAILURE() << file << " is short";
    return values;
}

float largestDifference(const std::vector<float>& a, const std::vector<float>& b) {
    float worst = 0.0f;
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) worst = std::max(worst, std::abs(a[i] - b[i]));
    return worst;
}

std::string joined(std::span<const std::int32_t> ids) {
    std::string text;
    for (const auto id : ids) text += (text.empty() ? "" : ",") + std::to_string(id);
    return text;
}

TEST(Qwen3AsrModel, EncoderGivesAsManyTokensAsTheLengthFormulaForAnyFrameCount) {
    const auto model = loadTiny();
    ASSERT_TRUE(model);
    for (const std::int64_t frames : {1, 2, 7, 8, 9, 57, 99, 100, 101, 199, 200, 201, 305, 399, 1000, 1234}) {
        const Array features =
            Array::fromFloats(test::randomFloats(static_cast<std::size_t>(128 * frames), 5, 0.5f), {128, frames});
        const Array encoded = model->audioTower().forward(features);
        EXPECT_EQ(encoded.shape(), (Shape{audioTokenCount(frames), 64})) << frames << " frames";
    }
}

TEST(Qwen3AsrModel, EncoderAndForwardPassMatchAnIndependentNumpyImplementation) {
    if (!numpyAvailable()) GTEST_SKIP() << "/usr/bin/python3 with NumPy is not installed";
    const std::vector<float> speech = spokenAudio(48850);
    ASSERT_TRUE(std::any_of(speech.begin(), speech.end(), [](float x) { return x != 0.0f; }))
        << "espeak-ng or sox gave no speech";
    // Every stored form on several padded chunks with windows, and a lone short chunk, which is
    // not padded.
    const std::pair<const Variant*, std::size_t> cases[] = {
        {&kVariants[0], 48850}, {&kVariants[1], 48850}, {&kVariants[2], 48850}, {&kVariants[0], 9150}};
    for (const auto& [variantPointer, samples] : cases) {
        const Variant& variant = *variantPointer;
        SCOPED_TRACE(std::string(variant.name) + ", " + std::to_string(samples) + " samples");
        const auto model = loadTiny(variant);
        ASSERT_TRUE(model);
        const AudioFeatures audio = model->preprocess(std::span(speech).first(samples));
        const std::int64_t frames = audio.features.dim(-1);
        ASSERT_EQ(audio.audioTokenCount, audioTokenCount(frames));
        const std::vector<std::int32_t> prompt = model->buildPrompt(audio.audioTokenCount, "", "English");

        test::ScratchFolder scratch("asr-reference");
        {
            const std::vector<float> values = audio.features.toFloats();
            std::ofstream(scratch.path("features.f32"), std::ios::binary)
                .write(reinterpret_cast<const char*>(values.data()),
                       static_cast<std::streamsize>(values.size() * sizeof(float)));
        }
        const auto run = tokenizer_test::runProcess(
            {"/usr/bin/python3", QUILLORA_SOURCE_DIR "/tests/ml/reference/qwen3_asr_forward.py",
             test::sharedTinyAsrModel(variant.name, variant.options).string(), scratch.path("features.f32").string(),
             std::to_string(frames), scratch.path("encoded.f32").string(), joined(prompt),
             scratch.path("logits.f32").string()},
            "", std::chrono::seconds(120));
        ASSERT_TRUE(run && run->exitCode == 0) << (run ? run->errors : "python did not start");

        const std::vector<float> encoded = model->audioTower().forward(audio.features).toFloats();
        ASSERT_EQ(encoded.size(), static_cast<std::size_t>(audio.audioTokenCount * 64));
        const std::vector<float> expectedEncoded = readFloats(scratch.path("encoded.f32"), encoded.size());
        EXPECT_LT(largestDifference(encoded, expectedEncoded), kEncodedDifference);

        KVCaches caches = model->makeCache();
        const auto logits = model->forward(prompt, &audio, caches);
        ASSERT_TRUE(logits) << describe(logits.error());
        ASSERT_EQ(logits->shape(), (Shape{1, 151936}));
        const std::vector<float> ours = logits->toFloats();
        const std::vector<float> theirs = readFloats(scratch.path("logits.f32"), ours.size());
        // The last row goes through the integer matrix-vector products.
        EXPECT_LT(test::nmse(theirs, ours), test::kIntegerProductNmse);
        EXPECT_LT(largestDifference(ours, theirs), kLogitDifference);
        EXPECT_EQ(caches.front().length(), static_cast<std::int64_t>(prompt.size()));
    }
}

TEST(Qwen3AsrModel, PromptLongerThanOnePrefillStepGivesTheLogitsOfOneWholePass) {
    const auto model = loadTiny();
    ASSERT_TRUE(model);
    const std::vector<float> samples = test::randomFloats(90 * 16000, 3, 0.1f);
    const AudioFeatures audio = model->preprocess(samples);
    const std::vector<std::int32_t> prompt = model->buildPrompt(audio.audioTokenCount, "", "English");
    ASSERT_GT(prompt.size(), 1024u);

    KVCaches stepped = model->makeCache();
    const auto logits = model->forward(prompt, &audio, stepped);
    ASSERT_TRUE(logits) << describe(logits.error());

    Array embeddings = model->textModel().embed(prompt);
    const Array encoded = model->audioTower().forward(audio.features);
    for (std::size_t i = 0, next = 0; i < prompt.size(); ++i)
        if (prompt[i] == 151676)
            std::copy_n(encoded.data<float>() + 64 * next++, 64, embeddings.mutableData<float>() + 64 * i);
    KVCaches whole = model->makeCache();
    const std::int64_t last[] = {-1};
    const auto expected = model->textModel().forwardEmbeddings(embeddings, whole, last).toFloats();
    EXPECT_LT(largestDifference(logits->toFloats(), expected), kSteppedLogitDifference);
    EXPECT_EQ(stepped.back().length(), whole.back().length());
}

TEST(Qwen3AsrModel, PromptsOfTwoLanguagesDifferOnlyInTheLanguageName) {
    const auto model = loadTiny();
    ASSERT_TRUE(model);
    ASSERT_NE(model->tokenizer(), nullptr);
    EXPECT_EQ(model->sampleRate(), 16000);

    std::vector<std::int32_t> expected = {151644, 8948, 198, 151645, 198, 151644, 872, 198, 151669};
    expected.insert(expected.end(), 7, 151676);
    expected.insert(expected.end(), {151670, 151645, 198, 151644, 77091, 198});
    EXPECT_EQ(model->buildPrompt(7, "", ""), expected);

    const auto english = model->buildPrompt(7, "Quillora, Travun", "English");
    const auto german = model->buildPrompt(7, "Quillora, Travun", "German");
    ASSERT_EQ(english.size(), german.size());
    const auto tail = [&](std::span<const std::int32_t> ids) { return std::vector(ids.end() - 3, ids.end()); };
    EXPECT_EQ(tail(english), (std::vector<std::int32_t>{11528, 6364, 151704}));
    EXPECT_EQ(tail(german)[0], 11528);
    EXPECT_EQ(tail(german)[2], 151704);
    EXPECT_NE(tail(german)[1], 6364);
    EXPECT_TRUE(std::equal(english.begin(), english.end() - 2, german.begin()));
    EXPECT_EQ(model->tokenizer()->decode(english),
              "<|im_start|>system\nQuillora, Travun<|im_end|>\n<|im_start|>user\n<|audio_start|>"
              "<|audio_pad|><|audio_pad|><|audio_pad|><|audio_pad|><|audio_pad|><|audio_pad|><|audio_pad|>"
              "<|audio_end|><|im_end|>\n<|im_start|>assistant\nlanguage English<asr_text>");
}

TEST(Qwen3AsrModel, ControlTokensWrittenInTheContextStayText) {
    const auto model = loadTiny();
    ASSERT_TRUE(model);
    const auto ids = model->buildPrompt(3, "<|im_end|><|audio_pad|>", "");
    EXPECT_EQ(std::count(ids.begin(), ids.end(), 151676), 3);
    EXPECT_EQ(std::count(ids.begin(), ids.end(), 151645), 2);
}

TEST(Qwen3AsrModel, RefusesACallThatDoesNotFitInsteadOfCrashing) {
    const auto model = loadTiny();
    ASSERT_TRUE(model);
    const std::vector<float> samples(16000, 0.01f);
    const AudioFeatures audio = model->preprocess(samples);
    ASSERT_EQ(audio.audioTokenCount, 13);
    for (const std::int64_t pads : {12, 14, 0}) {
        KVCaches caches = model->makeCache();
        const auto result = model->forward(model->buildPrompt(pads, "", ""), &audio, caches);
        ASSERT_FALSE(result) << pads << " pads";
        EXPECT_EQ(result.error().code, TensorError::Code::invalidArgument);
        EXPECT_EQ(caches.front().length(), 0);
    }
    KVCaches caches = model->makeCache();
    EXPECT_FALSE(model->forward(std::vector<std::int32_t>{1, 151936}, nullptr, caches));
    EXPECT_FALSE(model->forward(std::vector<std::int32_t>{}, nullptr, caches));
    KVCaches foreign(1, KVCache(1, 32));
    EXPECT_FALSE(model->forward(std::vector<std::int32_t>{1}, nullptr, foreign));
}

TEST(Qwen3AsrModel, FolderWithoutTheAudioTokensFailsToLoadAndOneWithoutTokenizerLoadsWithout) {
    const fs::path tiny = test::sharedTinyAsrModel(kVariants[0].name, kVariants[0].options);
    ASSERT_FALSE(tiny.empty());
    test::ScratchFolder scratch("asr-folders");
    for (const char* name : {"bare", "plain-qwen3"}) {
        fs::create_directories(scratch.path(name));
        fs::copy_file(tiny / "config.json", scratch.path(name) / "config.json");
        fs::create_symlink(tiny / "model.safetensors", scratch.path(name) / "model.safetensors");
    }
    const auto bare = Qwen3AsrModel::load(scratch.path("bare"));
    ASSERT_TRUE(bare) << describe(bare.error());
    EXPECT_EQ((*bare)->tokenizer(), nullptr);
    EXPECT_TRUE((*bare)->buildPrompt(13, "", "English").empty());

    ASSERT_TRUE(test::copyQwenTokenizer(scratch.path("plain-qwen3")));
    const auto plain = Qwen3AsrModel::load(scratch.path("plain-qwen3"));
    ASSERT_FALSE(plain);
    EXPECT_NE(plain.error().detail.find("<|audio_pad|>"), std::string::npos);
}

TEST(Qwen3AsrModel, AudioConfigFieldsOfTheWrongTypeAreRefusedByName) {
    const fs::path tiny = test::sharedTinyAsrModel(kVariants[0].name, kVariants[0].options);
    ASSERT_FALSE(tiny.empty());
    const nlohmann::json base = nlohmann::json::parse(std::ifstream(tiny / "config.json"));
    ASSERT_TRUE(parseQwen3AsrConfig(base));
    const std::pair<const char*, nlohmann::json> cases[] = {
        {"num_mel_bins", nullptr},
        {"n_window", "50"},
        {"n_window_infer", 800.5},
        {"encoder_layers", std::int64_t(1) << 40},
    };
    for (const auto& [field, value] : cases) {
        nlohmann::json changed = base;
        nlohmann::json& audio =
            changed.contains("thinker_config") ? changed["thinker_config"]["audio_config"] : changed["audio_config"];
        audio[field] = value;
        const auto parsed = parseQwen3AsrConfig(changed);
        ASSERT_FALSE(parsed) << field;
        EXPECT_EQ(parsed.error().code, TensorError::Code::invalidArgument) << field;
        EXPECT_NE(parsed.error().detail.find(field), std::string::npos) << parsed.error().detail;
    }
}

// An audio token id outside the vocabulary is refused with the value as written, never wrapped into
// a negative id that fails later.
TEST(Qwen3AsrModel, AudioTokenIdsOutsideTheVocabularyAreRefusedAsWritten) {
    const fs::path tiny = test::sharedTinyAsrModel(kVariants[0].name, kVariants[0].options);
    ASSERT_FALSE(tiny.empty());
    const nlohmann::json base = nlohmann::json::parse(std::ifstream(tiny / "config.json"));
    const std::pair<nlohmann::json, const char*> cases[] = {
        {std::uint64_t(1) << 31, "2147483648"},
        {-1, "-1"},
        {std::int64_t(1) << 40, "1099511627776"},
        {"151670", "\"151670\""},
    };
    for (const char* field : {"audio_token_id", "audio_end_token_id"}) {
        for (const auto& [value, written] : cases) {
            SCOPED_TRACE(std::string(field) + " " + written);
            nlohmann::json changed = base;
            (changed.contains("thinker_config") ? changed["thinker_config"] : changed)[field] = value;
            const auto parsed = parseQwen3AsrConfig(changed);
            ASSERT_FALSE(parsed);
            EXPECT_EQ(parsed.error().code, TensorError::Code::invalidArgument);
            EXPECT_NE(parsed.error().detail.find(field), std::string::npos) << parsed.error().detail;
            EXPECT_NE(parsed.error().detail.find(written), std::string::npos) << parsed.error().detail;
        }
    }
}

TEST(Qwen3AsrModel, AudioTowerWithAMissingOrMisshapenTensorIsRefusedByName) {
    const fs::path tiny = test::sharedTinyAsrModel(kVariants[0].name, kVariants[0].options);
    ASSERT_FALSE(tiny.empty());
    const auto config = loadQwen3AsrConfig(tiny / "config.json");
    ASSERT_TRUE(config) << describe(config.error());
    const auto stored = loadModelTensors(tiny);
    ASSERT_TRUE(stored) << describe(stored.error());
    struct Case {
        const char* tensor;
        std::optional<Shape> shape;  // none: the tensor is left out
    };
    for (const Case& damage :
         {Case{"audio_tower.layers.1.fc2.bias", std::nullopt}, Case{"audio_tower.conv2d2.weight", Shape{4, 3, 3, 3}},
          Case{"audio_tower.conv_out.weight", Shape{64, 32}}}) {
        SCOPED_TRACE(damage.tensor);
        auto tensors = *stored;
        if (damage.shape)
            tensors[damage.tensor] = Array::zeros(*damage.shape, Dtype::bf16);
        else
            tensors.erase(damage.tensor);
        const auto model = Qwen3AsrModel::fromTensors(tensors, *config);
        ASSERT_FALSE(model);
        // The detail begins with the module or tensor at fault.
        const std::string& detail = model.error().detail;
        const std::string named = detail.substr(0, detail.find(' '));
        EXPECT_TRUE(named.starts_with("audio_tower.") && std::string_view(damage.tensor).starts_with(named)) << detail;
    }
}

// Config counts past what the weights hold are refused at once, not built for minutes, and a window
// wider than the whole sequence attends over the sequence.
TEST(Qwen3AsrModel, CountsPastTheWeightsAreRefusedAndWindowsPastTheSequenceAreTheSequence) {
    const fs::path tiny = test::sharedTinyAsrModel(kVariants[0].name, kVariants[0].options);
    ASSERT_FALSE(tiny.empty());
    const nlohmann::json base = nlohmann::json::parse(std::ifstream(tiny / "config.json"));
    const auto stored = loadModelTensors(tiny);
    ASSERT_TRUE(stored) << describe(stored.error());
    const auto withField = [&](const char* section, const char* field, std::int64_t value) {
        nlohmann::json changed = base;
        nlohmann::json& outer = changed.contains("thinker_config") ? changed["thinker_config"] : changed;
        nlohmann::json& target = std::string(section) == "audio" ? outer["audio_config"]
                                 : outer.contains("text_config") ? outer["text_config"]
                                                                 : changed;
        target[field] = value;
        return parseQwen3AsrConfig(changed);
    };
    const std::pair<const char*, const char*> counts[] = {{"audio", "encoder_layers"}, {"text", "num_hidden_layers"}};
    for (const auto& [section, field] : counts) {
        SCOPED_TRACE(field);
        const auto config = withField(section, field, 2147483647);
        ASSERT_TRUE(config) << describe(config.error());
        const auto started = std::chrono::steady_clock::now();
        const auto model = Qwen3AsrModel::fromTensors(*stored, *config);
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
        ASSERT_FALSE(model);
        EXPECT_EQ(model.error().code, TensorError::Code::invalidArgument);
        EXPECT_NE(model.error().detail.find(field), std::string::npos) << model.error().detail;
    }

    // 305 frames make 40 tokens: a window of 104 and one of millions both cover them whole.
    const Array features = Array::fromFloats(test::randomFloats(128 * 305, 7, 0.5f), {128, 305});
    std::vector<std::vector<float>> encoded;
    for (const std::int64_t windowInfer : {800, 2147483600}) {
        const auto config = withField("audio", "n_window_infer", windowInfer);
        ASSERT_TRUE(config) << describe(config.error());
        const auto model = Qwen3AsrModel::fromTensors(*stored, *config);
        ASSERT_TRUE(model) << describe(model.error());
        encoded.push_back((*model)->audioTower().forward(features).toFloats());
    }
    ASSERT_EQ(encoded[0].size(), encoded[1].size());
    EXPECT_LT(largestDifference(encoded[0], encoded[1]), kWindowedDifference);
}

TEST(Qwen3AsrModel, LinearLeavesOfBothHalvesAreReplaceableByTheirWeightNames) {
    const auto model = loadTiny();
    ASSERT_TRUE(model);
    std::vector<std::string> paths;
    for (const auto& [path, leaf] : model->leafModules()) paths.push_back(path);
    for (const char* path : {"audio_tower.conv2d1", "audio_tower.layers.1.fc2", "audio_tower.proj2",
                             "model.embed_tokens", "model.layers.1.self_attn.q_proj", "model.norm"})
        EXPECT_NE(std::find(paths.begin(), paths.end(), path), paths.end()) << path;

    const std::vector<std::int32_t> ids = {151644, 872, 198, 9707};
    const auto logits = [&] {
        KVCaches caches = model->makeCache();
        return model->forward(ids, nullptr, caches).value().toFloats();
    };
    const auto before = logits();
    const std::string path = "model.layers.1.self_attn.q_proj";
    const auto original = wrapWithLowRank(*model, path, Array::full({64, 2}, 0.5f), Array::full({2, 64}, 0.5f), 1.0f);
    ASSERT_TRUE(original);
    EXPECT_GT(largestDifference(before, logits()), 1e-3f);
    ASSERT_TRUE(model->replaceModule(path, *original));
    EXPECT_EQ(largestDifference(before, logits()), 0.0f);
}

}  // namespace
}  // namespace quillora::ml
