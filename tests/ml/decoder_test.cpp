#include "child_process.h"
#include "ml/decoder/low_rank_linear.h"
#include "ml/decoder/qwen3_model.h"
#include "ml/decoder/token_iterator.h"
#include "ml/ops.h"
#include "test_data.h"
#include "tiny_model.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <set>

namespace quillora::ml {
namespace {

// Logits and caches of a prompt in steps against one pass: f32 sums split differently.
constexpr double kSteppedNmse = 1e-10;
// Probabilities of drafted picks against those of plain decoding.
constexpr float kProbabilityDifference = 1e-5f;
// Our logits against the independent reference's.
constexpr double kReferenceNmse = 1e-9;
constexpr float kReferenceLogitDifference = 2e-3f;

namespace fs = std::filesystem;

struct Variant {
    const char* name;
    test::TinyModelOptions options;
};

const Variant kVariants[] = {
    {"QuantizedTied", {}},
    {"HalfUntied", {.quantized = false, .tied = false}},
    {"LegacyQuantizedSharded", {.legacyQuantization = true, .sharded = true}},
    {"QuantizedUntied", {.tied = false}},
};

// Writing a folder quantizes the 151936-row embedding, so each variant is written once per build
// tree and shared by every test process: written aside, then renamed into place.
class TinyModels : public ::testing::Test {
protected:
    static fs::path folder(const Variant& variant) {
        const fs::path root = fs::path(QUILLORA_BINARY_DIR) / "test-models" / "tiny-qwen3-v1";
        const fs::path path = root / variant.name;
        if (fs::exists(path / "config.json")) return path;
        const fs::path aside = root / (std::string(variant.name) + ".partial-" + std::to_string(::getpid()));
        if (!test::writeTinyModel(aside, variant.options)) {
            ADD_FAILURE() << "the tiny model could not be written (tokenizer test data missing?)";
            return path;
        }
        std::error_code error;
        fs::rename(aside, path, error);
        if (error)  // another process was first
            fs::remove_all(aside);
        return path;
    }
    static std::shared_ptr<Qwen3Model> load(const Variant& variant) {
        auto model = loadQwen3Model(folder(variant));
        if (!model) {
            ADD_FAILURE() << describe(model.error());
            return nullptr;
        }
        return *model;
    }
};

std::vector<float> logitsOf(const Qwen3Model& model, std::span<const std::int32_t> tokens, KVCaches& caches,
                            std::int64_t row = -1) {
    const std::int64_t rows[] = {row};
    return model.forward(tokens, caches, rows).toFloats();
}

const std::vector<std::int32_t> kTokens = {151644, 872, 198, 9707, 11, 1879, 0, 151645, 151643, 42};

TEST_F(TinyModels, EveryStoredFormLoadsIntoTheModuleTree) {
    for (const auto& variant : kVariants) {
        SCOPED_TRACE(variant.name);
        const auto model = load(variant);
        ASSERT_TRUE(model);
        const auto down = std::dynamic_pointer_cast<QuantizedLinear>(model->moduleAt("model.layers.1.mlp.down_proj"));
        const auto up = std::dynamic_pointer_cast<QuantizedLinear>(model->moduleAt("model.layers.1.mlp.up_proj"));
        EXPECT_EQ(down != nullptr, variant.options.quantized);
        if (down && up) {
            EXPECT_EQ(down->bits(), 4);  // the override, or the legacy block's bits
            EXPECT_EQ(up->bits(), variant.options.legacyQuantization ? 4 : 8);
        }
        EXPECT_EQ(model->child("lm_head") != nullptr, !variant.options.tied);
        EXPECT_EQ(model->leafModules().size(), 2u * 11u + 2u + (variant.options.tied ? 0u : 1u));
        KVCaches caches = model->makeCaches();
        const auto logits = model->forward(kTokens, caches, std::vector<std::int64_t>{0, -1});
        EXPECT_EQ(logits.shape(), (Shape{2, 151936}));
        EXPECT_EQ(caches[1].length(), static_cast<std::int64_t>(kTokens.size()));
    }
}

TEST_F(TinyModels, ConfigsThatCannotBeRunAreRefused) {
    const nlohmann::json base = nlohmann::json::parse(std::ifstream(folder(kVariants[0]) / "config.json"));
    const std::pair<const char*, nlohmann::json> cases[] = {
        {"/quantization/mode", "mxfp4"},
        {"/quantization/bits", 3},
        {"/num_key_value_heads", 3},
        {"/head_dim", 31},
    };
    for (const auto& [pointer, value] : cases) {
        nlohmann::json changed = base;
        changed[nlohmann::json::json_pointer(pointer)] = value;
        EXPECT_FALSE(parseQwen3Config(changed)) << pointer;
    }
    nlohmann::json nested = {{"thinker_config", {{"text_config", base}}}, {"quantization", base["quantization"]}};
    nested["thinker_config"]["text_config"].erase("quantization");
    const auto parsed = parseQwen3Config(nested);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->quantization.forModule("model.layers.1.mlp.down_proj").bits, 4);
    EXPECT_EQ(parsed->quantization.forModule("model.layers.0.mlp.down_proj").bits, 8);
    EXPECT_DOUBLE_EQ(parsed->ropeTheta, 5e6);
}

TEST_F(TinyModels, ConfigFieldsOfTheWrongTypeAreRefusedByName) {
    const nlohmann::json base = nlohmann::json::parse(std::ifstream(folder(kVariants[0]) / "config.json"));
    const std::pair<const char*, nlohmann::json> cases[] = {
        {"head_dim", nullptr},
        {"rms_norm_eps", "1e-6"},
        {"rope_theta", nlohmann::json::array()},
        {"num_key_value_heads", 1.5},
        {"tie_word_embeddings", "yes"},
        {"hidden_size", 4294967296.0 * 4294967296.0},
        {"num_hidden_layers", std::int64_t(1) << 40},
    };
    for (const auto& [field, value] : cases) {
        nlohmann::json changed = base;
        changed[field] = value;
        const auto parsed = parseQwen3Config(changed);
        ASSERT_FALSE(parsed) << field;
        EXPECT_EQ(parsed.error().code, TensorError::Code::invalidArgument) << field;
        EXPECT_NE(parsed.error().detail.find(field), std::string::npos) << parsed.error().detail;
    }
}

TEST_F(TinyModels, SizesTheTensorsDoNotHoldAreRefusedAtLoad) {
    const test::TinyModelOptions options = kVariants[0].options;
    std::map<std::string, Array> tensors;
    for (auto& [name, array] : test::tinyDecoderTensors(options)) tensors.emplace(name, array);
    const nlohmann::json base = test::tinyDecoderConfig(options);
    // 8 · (2^62 + 8) and 4 · (2^62 + 8) wrap to the stored 64 and 32 query and key widths.
    const std::vector<std::pair<const char*, nlohmann::json>> cases[] = {
        {{"head_dim", (std::int64_t(1) << 62) + 8}, {"num_attention_heads", 8}, {"num_key_value_heads", 4}},
        {{"head_dim", 16}, {"num_attention_heads", 4}, {"num_key_value_heads", 2}},
        {{"hidden_size", 32}},
        {{"intermediate_size", 64}},
    };
    for (const auto& changes : cases) {
        nlohmann::json changed = base;
        for (const auto& [field, value] : changes) changed[field] = value;
        SCOPED_TRACE(changed.dump());
        const auto config = parseQwen3Config(changed);
        if (!config) continue;  // refused already
        const auto model = Qwen3Model::fromTensors(tensors, *config);
        EXPECT_FALSE(model);
    }
}

TEST_F(TinyModels, TrimmingFedTokensGivesTheStateOfNeverFeedingThem) {
    const auto model = load(kVariants[0]);
    ASSERT_TRUE(model);
    const std::span<const std::int32_t> all(kTokens);
    KVCaches clean = model->makeCaches();
    (void)logitsOf(*model, all.first(6), clean);
    KVCaches trimmed = model->makeCaches();
    (void)logitsOf(*model, all.first(6), trimmed);
    (void)logitsOf(*model, all.subspan(6, 3), trimmed);
    for (auto& cache : trimmed) EXPECT_EQ(cache.trim(3), 3);
    for (std::size_t i = 0; i < clean.size(); ++i)
        for (int part = 0; part < 2; ++part)
            EXPECT_EQ(clean[i].state()[part].toFloats(), trimmed[i].state()[part].toFloats());
    EXPECT_EQ(logitsOf(*model, all.subspan(9), clean), logitsOf(*model, all.subspan(9), trimmed));
    EXPECT_EQ(clean.front().trim(100), 7);  // never past the start
}

TEST_F(TinyModels, PrefixPrefillThenTailEqualsOneShotPrefill) {
    const auto model = load(kVariants[1]);
    ASSERT_TRUE(model);
    const std::span<const std::int32_t> all(kTokens);
    KVCaches oneShot = model->makeCaches();
    const auto expected = logitsOf(*model, all, oneShot);
    KVCaches stepped = model->makeCaches();
    (void)logitsOf(*model, all.first(4), stepped);
    (void)logitsOf(*model, all.subspan(4, 5), stepped);
    const auto actual = logitsOf(*model, all.subspan(9), stepped);
    EXPECT_LT(test::nmse(expected, actual), kSteppedNmse);
    for (std::size_t i = 0; i < oneShot.size(); ++i)
        EXPECT_LT(test::nmse(oneShot[i].state()[0].toFloats(), stepped[i].state()[0].toFloats()), kSteppedNmse);
}

TEST_F(TinyModels, ADeepCopyOfTheCachesIsIndependent) {
    const auto model = load(kVariants[0]);
    ASSERT_TRUE(model);
    const std::span<const std::int32_t> all(kTokens);
    KVCaches original = model->makeCaches();
    (void)logitsOf(*model, all.first(5), original);
    KVCaches copy;
    for (const auto& cache : original) copy.push_back(cache.deepCopy());
    const auto before = copy[0].state()[1].toFloats();
    (void)logitsOf(*model, all.subspan(5, 2), original);
    original[1].trim(4);
    EXPECT_EQ(copy[0].length(), 5);
    EXPECT_EQ(copy[0].state()[1].toFloats(), before);
    KVCaches fresh = model->makeCaches();
    (void)logitsOf(*model, all.first(5), fresh);
    EXPECT_EQ(logitsOf(*model, all.subspan(5, 1), copy), logitsOf(*model, all.subspan(5, 1), fresh));
}

std::vector<std::int32_t> drain(TokenIterator& iterator) {
    std::vector<std::int32_t> tokens;
    while (const auto token = iterator.next()) tokens.push_back(*token);
    return tokens;
}

TEST_F(TinyModels, GreedyIterationFollowsTheMostProbableTokenWithinTheBudget) {
    const auto model = load(kVariants[0]);
    ASSERT_TRUE(model);
    std::vector<std::int32_t> expected;
    KVCaches caches = model->makeCaches();
    std::vector<std::int32_t> feed = kTokens;
    for (int step = 0; step < 6; ++step) {
        const std::int64_t last[] = {-1};
        expected.push_back(greedyToken(model->forward(feed, caches, last)[0]));
        feed = {expected.back()};
    }
    for (const std::int64_t prefillStep : {512, 3, 1}) {
        GenerateParameters parameters;
        parameters.maxTokens = 6;
        parameters.prefillStepSize = prefillStep;
        TokenIterator iterator(*model, kTokens, model->makeCaches(), parameters);
        EXPECT_EQ(drain(iterator), expected) << "prefill step " << prefillStep;
        EXPECT_EQ(iterator.caches()[0].length(), static_cast<std::int64_t>(kTokens.size()) + 5);
    }
    TokenIterator empty(*model, {}, model->makeCaches(), GenerateParameters{});
    EXPECT_FALSE(empty.next());
}

// A stop ends the prompt's passes and the steps after them, each leaving the caches as they were.
TEST_F(TinyModels, AStopEndsTheIterationWithNoTokenAndTheCachesAsTheyWere) {
    const auto model = load(kVariants[0]);
    ASSERT_TRUE(model);
    for (const std::int64_t prefillStep : {512, 3}) {
        std::stop_source stopped;
        stopped.request_stop();
        GenerateParameters parameters;
        parameters.maxTokens = 6;
        parameters.prefillStepSize = prefillStep;
        parameters.stop = stopped.get_token();
        TokenIterator iterator(*model, kTokens, model->makeCaches(), parameters);
        EXPECT_FALSE(iterator.next()) << "prefill step " << prefillStep;
        EXPECT_EQ(iterator.caches()[0].length(), 0);
        EXPECT_FALSE(iterator.next());
    }
    std::stop_source later;
    GenerateParameters parameters;
    parameters.maxTokens = 6;
    parameters.prefillStepSize = 3;
    parameters.stop = later.get_token();
    TokenIterator iterator(*model, kTokens, model->makeCaches(), parameters);
    ASSERT_TRUE(iterator.next());
    later.request_stop();
    EXPECT_FALSE(iterator.next());
    EXPECT_EQ(iterator.caches()[0].length(), static_cast<std::int64_t>(kTokens.size()));
}

TEST_F(TinyModels, ACallersSamplerPicksTokensAndAStopTokenEndsWithoutBeingYielded) {
    const auto model = load(kVariants[0]);
    ASSERT_TRUE(model);
    const std::vector<std::int32_t> script = {5, 6, 151645, 7};
    std::size_t calls = 0;
    auto sampler = [&](const Array& logits) {
        EXPECT_EQ(logits.shape(), (Shape{151936}));
        return script[std::min(calls++, script.size() - 1)];
    };
    GenerateParameters parameters;
    parameters.stopTokens = {151643, 151645};
    TokenIterator iterator(*model, kTokens, model->makeCaches(), parameters, sampler);
    EXPECT_EQ(drain(iterator), (std::vector<std::int32_t>{5, 6}));
    EXPECT_EQ(calls, 3u);
    EXPECT_FALSE(iterator.next());
}

TEST_F(TinyModels, TheIteratorAppliesPenaltiesOverPromptAndOutputAndSamplesWithTheSeed) {
    const auto model = load(kVariants[0]);
    ASSERT_TRUE(model);
    GenerateParameters parameters;
    parameters.maxTokens = 8;
    parameters.presencePenalty = 1e9f;
    parameters.presenceContextSize = 6;
    TokenIterator penalised(*model, kTokens, model->makeCaches(), parameters);
    std::vector<std::int32_t> seen = kTokens;
    for (const std::int32_t token : drain(penalised)) {
        EXPECT_EQ(std::count(seen.end() - 6, seen.end(), token), 0) << token;
        seen.push_back(token);
    }
    EXPECT_EQ(seen.size(), kTokens.size() + 8);

    GenerateParameters sampled;
    sampled.maxTokens = 8;
    sampled.temperature = 2.0f;
    sampled.seed = 5;
    TokenIterator first(*model, kTokens, model->makeCaches(), sampled);
    TokenIterator second(*model, kTokens, model->makeCaches(), sampled);
    const auto tokens = drain(first);
    EXPECT_EQ(tokens.size(), 8u);
    EXPECT_EQ(tokens, drain(second));
}

// A greedy reply with the probability of every pick, as the cleanup records them.
struct Reply {
    std::vector<std::int32_t> tokens;
    std::vector<float> probabilities;
    std::int64_t cached = 0;
    int steps = 0;
};

void checkDrafts(const Qwen3Model& model);

Reply replyOf(const Qwen3Model& model, GenerateParameters parameters, bool recordProbabilities = true) {
    Reply reply;
    Sampler sampler;
    if (recordProbabilities)
        sampler = [&reply](const Array& logits) {
            reply.probabilities.push_back(max(softmax(logits)).item<float>());
            return greedyToken(logits);
        };
    TokenIterator iterator(model, kTokens, model.makeCaches(), std::move(parameters), sampler);
    reply.tokens = drain(iterator);
    reply.cached = iterator.caches()[0].length();
    reply.steps = iterator.steps();
    return reply;
}

TEST_F(TinyModels, ADraftCheckedInOnePassGivesTheTokensOfOneStepAtATime) {
    // Quantized and half-precision weights run on different kernels.
    for (const Variant* variant : {&kVariants[0], &kVariants[1]}) {
        SCOPED_TRACE(variant->name);
        const auto model = load(*variant);
        ASSERT_TRUE(model);
        checkDrafts(*model);
    }
}

void checkDrafts(const Qwen3Model& model) {
    constexpr int kBudget = 14;
    GenerateParameters plainParameters;
    plainParameters.maxTokens = kBudget;
    const Reply plain = replyOf(model, plainParameters);
    ASSERT_EQ(plain.tokens.size(), std::size_t(kBudget));
    const std::vector<std::int32_t>& right = plain.tokens;
    const auto changed = [&](std::size_t at) {
        std::vector<std::int32_t> draft = right;
        draft[at] = draft[at] == 5 ? 6 : 5;
        return draft;
    };
    std::vector<std::int32_t> longer = right;
    for (std::int32_t extra : {11, 12, 13, 14, 15, 16, 17, 18, 19, 20}) longer.push_back(extra);
    std::vector<std::int32_t> outside = right;
    outside[3] = 151936;  // no such id: the guess stops before it

    struct Case {
        const char* name;
        DraftSource draft;
        std::set<std::int32_t> stops;
        bool penalised;
        int mostSteps;
    };
    const std::vector<Case> cases{
        {"right", {right, true}, {}, false, 3},
        {"wrong at the first token", {changed(0), true}, {}, false, kBudget},
        {"wrong in the middle", {changed(6), true}, {}, false, kBudget},
        {"longer than the budget", {longer, true}, {}, false, 3},
        {"running past the stop token", {longer, true}, {right[8]}, false, 3},
        {"with an id outside the vocabulary", {outside, true}, {}, false, kBudget},
        {"the prompt, looked up", {kTokens, false}, {}, false, kBudget},
        {"right, with a penalty", {{}, true}, {}, true, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GenerateParameters parameters = plainParameters;
        parameters.stopTokens = c.stops;
        if (c.penalised) {
            parameters.presencePenalty = 0.5f;
            parameters.presenceContextSize = 6;
        }
        const Reply expected = c.stops.empty() && !c.penalised ? plain : replyOf(model, parameters, !c.penalised);
        parameters.draft = c.draft;
        if (c.penalised) parameters.draft->tokens = expected.tokens;
        const Reply drafted = replyOf(model, parameters, !c.penalised);
        EXPECT_EQ(drafted.tokens, expected.tokens);
        ASSERT_EQ(drafted.probabilities.size(), expected.probabilities.size());
        for (std::size_t i = 0; i < expected.probabilities.size(); ++i)
            EXPECT_NEAR(drafted.probabilities[i], expected.probabilities[i], kProbabilityDifference) << i;
        EXPECT_EQ(drafted.cached, expected.cached);
        EXPECT_LE(drafted.steps, c.mostSteps);
        EXPECT_LE(drafted.steps, expected.steps);
    }
}

TEST_F(TinyModels, ALowRankWrapperChangesOutputsAndPuttingTheOriginalBackRestoresThemExactly) {
    const auto model = load(kVariants[0]);
    ASSERT_TRUE(model);
    const std::string path = "model.layers.1.self_attn.v_proj";
    auto run = [&] {
        KVCaches caches = model->makeCaches();
        return logitsOf(*model, kTokens, caches);
    };
    const auto before = run();
    const Array a = Array::fromFloats(test::randomFloats(64 * 2, 3), {64, 2});
    const auto zero = wrapWithLowRank(*model, path, a, Array::zeros({2, 32}, Dtype::bf16), 20.0f);
    ASSERT_TRUE(zero);
    EXPECT_EQ(run(), before);  // a zero term adds nothing
    ASSERT_TRUE(model->replaceModule(path, *zero));

    const auto original =
        wrapWithLowRank(*model, path, a, Array::fromFloats(test::randomFloats(2 * 32, 4), {2, 32}), 20.0f);
    ASSERT_TRUE(original);
    EXPECT_NE(run(), before);
    ASSERT_TRUE(model->replaceModule(path, *original));
    EXPECT_EQ(run(), before);

    EXPECT_FALSE(
        wrapWithLowRank(*model, "model.layers.9.self_attn.v_proj", a, Array::zeros({2, 32}, Dtype::f32), 1.0f));
    EXPECT_FALSE(wrapWithLowRank(*model, "model.layers.1.self_attn", a, Array::zeros({2, 32}, Dtype::f32), 1.0f));
    EXPECT_FALSE(wrapWithLowRank(*model, path, a, Array::zeros({2, 64}, Dtype::f32), 1.0f));
    EXPECT_EQ(model->moduleAt(path), *original);
}

bool numpyAvailable() {
    const auto result = tokenizer_test::runProcess({"/usr/bin/python3", "-c", "import numpy"}, "");
    return result && result->exitCode == 0;
}

TEST_F(TinyModels, LogitsMatchAnIndependentNumpyForwardPass) {
    if (!numpyAvailable()) GTEST_SKIP() << "/usr/bin/python3 with NumPy is not installed";
    std::string tokens;
    for (const auto token : kTokens) tokens += (tokens.empty() ? "" : ",") + std::to_string(token);
    for (const auto& variant : kVariants) {
        SCOPED_TRACE(variant.name);
        const fs::path output =
            fs::path(QUILLORA_BINARY_DIR) / "test-models" / ("reference-" + std::to_string(::getpid()) + ".f32");
        const auto run =
            tokenizer_test::runProcess({"/usr/bin/python3", QUILLORA_SOURCE_DIR "/tests/ml/reference/qwen3_forward.py",
                                        folder(variant).string(), tokens, output.string()},
                                       "");
        ASSERT_TRUE(run && run->exitCode == 0) << (run ? run->errors : "python did not start");
        const auto model = load(variant);
        ASSERT_TRUE(model);
        std::vector<std::int64_t> rows(kTokens.size());
        for (std::size_t i = 0; i < rows.size(); ++i) rows[i] = static_cast<std::int64_t>(i);
        KVCaches caches = model->makeCaches();
        const auto ours = model->forward(kTokens, caches, rows).toFloats();
        std::vector<float> theirs(ours.size());
        std::ifstream in(output, std::ios::binary);
        in.read(reinterpret_cast<char*>(theirs.data()), static_cast<std::streamsize>(theirs.size() * sizeof(float)));
        ASSERT_EQ(in.gcount(), static_cast<std::streamsize>(theirs.size() * sizeof(float)));
        EXPECT_LT(test::nmse(theirs, ours), kReferenceNmse);
        float worst = 0.0f;
        for (std::size_t i = 0; i < ours.size(); ++i) worst = std::max(worst, std::abs(ours[i] - theirs[i]));
        EXPECT_LT(worst, kReferenceLogitDifference);
        fs::remove(output);
    }
}

}  // namespace
}  // namespace quillora::ml
