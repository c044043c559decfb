#include "speech/qwen_adapter.h"

#include "ml/qwen3_asr/qwen3_asr_model.h"
#include "ml/safetensors.h"
#include "speech_test_audio.h"
#include "support/temp_folder.h"
#include "tiny_asr_model.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <cstring>
#include <random>

using namespace quillora;
using quillora::test::TempFolder;

namespace {

const std::string textLayer = "model.layers.0.self_attn.q_proj";  // 8-bit quantized
const std::string audioLayer = "audio_tower.layers.0.fc1";        // bf16
const std::string mlpLayer = "model.layers.1.mlp.up_proj";
constexpr std::int64_t rank = 4;

std::shared_ptr<ml::Qwen3AsrModel> tinyModel() {
    const auto folder = ml::test::sharedTinyAsrModel("speech-adapter");
    if (folder.empty()) return nullptr;
    auto model = ml::Qwen3AsrModel::load(folder);
    return model ? *model : nullptr;
}

ml::Array randomArray(ml::Shape shape, ml::Dtype type, unsigned seed) {
    std::mt19937 random(seed);
    std::normal_distribution<float> normal(0, 0.2f);
    std::size_t count = 1;
    for (auto d : shape) count *= std::size_t(d);
    std::vector<float> values(count);
    for (float& v : values) v = normal(random);
    return ml::Array::fromFloats(values, std::move(shape), type);
}

std::pair<std::int64_t, std::int64_t> widths(const ml::Module& model, const std::string& path) {
    auto linear = std::dynamic_pointer_cast<ml::Linear>(model.moduleAt(path));
    return linear ? std::pair{linear->inputWidth(), linear->outputWidth()}
                  : std::pair<std::int64_t, std::int64_t>{0, 0};
}

struct Tensor {
    std::string key;
    ml::Shape shape;
    ml::Dtype type = ml::Dtype::f32;
};

void writeAdapter(const QString& folder, const QByteArray& configuration, const std::vector<Tensor>& tensors,
                  bool zeros = false) {
    QDir().mkpath(folder);
    QFile file(folder + "/adapter_config.json");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(configuration);
    file.close();
    std::vector<std::pair<std::string, ml::Array>> arrays;
    unsigned seed = 3;
    for (const auto& t : tensors)
        arrays.emplace_back(t.key, zeros ? ml::Array::zeros(t.shape, t.type) : randomArray(t.shape, t.type, seed++));
    ASSERT_TRUE(ml::saveSafetensors((folder + "/adapters.safetensors").toStdString(), arrays).has_value());
}

QByteArray configuration(const std::vector<std::string>& layers) {
    QByteArray json = R"({"rank": 4, "scale": 2.0, "layers": [)";
    for (std::size_t i = 0; i < layers.size(); ++i)
        json += (i ? ", \"" : "\"") + QByteArray::fromStdString(layers[i]) + "\"";
    return json + "]}";
}

// The adapter tensors of a layer, with the right shapes.
std::vector<Tensor> loraFor(const ml::Module& model, const std::string& path, ml::Dtype type) {
    const auto [in, out] = widths(model, path);
    return {{path + ".lora_a", {in, rank}, type}, {path + ".lora_b", {rank, out}, type}};
}

// The logits after a short prompt with one second of audio, from fresh caches.
std::vector<float> logits(const ml::Qwen3AsrModel& model) {
    const auto audio = quillora::test::tone(1);
    const ml::AudioFeatures features = model.preprocess(audio);
    const auto ids = model.buildPrompt(features.audioTokenCount, "", "English");
    auto caches = model.makeCache();
    auto out = model.forward(ids, &features, caches);
    EXPECT_TRUE(out.has_value());
    return out ? out->toFloats() : std::vector<float>{};
}

bool bitIdentical(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

class QwenAdapterTest : public testing::Test {
protected:
    void SetUp() override {
        model = tinyModel();
        if (!model) GTEST_SKIP() << "the tokenizer test data is not installed";
    }
    std::shared_ptr<ml::Qwen3AsrModel> model;
    TempFolder folder;
};

}  // namespace

TEST_F(QwenAdapterTest, SwitchesOnAndOffAndRemovalRestoresBitIdenticalOutputs) {
    const auto before = logits(*model);
    const auto original = model->moduleAt(textLayer);
    std::vector<Tensor> tensors = loraFor(*model, textLayer, ml::Dtype::f16);
    for (auto& t : loraFor(*model, audioLayer, ml::Dtype::bf16)) tensors.push_back(t);
    for (auto& t : loraFor(*model, mlpLayer, ml::Dtype::f32)) tensors.push_back(t);
    writeAdapter(folder.path(), configuration({textLayer, audioLayer, mlpLayer}), tensors);

    auto adapter = QwenAdapter::attach(Language::armenian, folder.path(), *model);
    ASSERT_TRUE(adapter.has_value()) << errorDescription(adapter.error()).toStdString();
    ASSERT_EQ(adapter->layers.size(), 3u);
    EXPECT_NE(std::dynamic_pointer_cast<SwitchableQLoRALinear>(model->moduleAt(textLayer)), nullptr);
    EXPECT_NE(std::dynamic_pointer_cast<SwitchableLoRALinear>(model->moduleAt(audioLayer)), nullptr);
    EXPECT_TRUE(bitIdentical(logits(*model), before));

    adapter->switchOn(true);
    const auto on = logits(*model);
    EXPECT_FALSE(bitIdentical(on, before));
    adapter->switchOn(false);
    EXPECT_TRUE(bitIdentical(logits(*model), before));

    adapter->restore(*model);
    EXPECT_EQ(model->moduleAt(textLayer), original);
    EXPECT_TRUE(bitIdentical(logits(*model), before));
}

TEST_F(QwenAdapterTest, ZeroTensorsAddNothingEvenWhenOn) {
    const auto before = logits(*model);
    std::vector<Tensor> tensors = loraFor(*model, textLayer, ml::Dtype::f32);
    for (auto& t : loraFor(*model, audioLayer, ml::Dtype::f32)) tensors.push_back(t);
    writeAdapter(folder.path(), configuration({textLayer, audioLayer}), tensors, /*zeros=*/true);
    auto adapter = QwenAdapter::attach(Language::armenian, folder.path(), *model);
    ASSERT_TRUE(adapter.has_value()) << errorDescription(adapter.error()).toStdString();
    adapter->switchOn(true);
    EXPECT_TRUE(bitIdentical(logits(*model), before));
}

struct Refusal {
    const char* name;
    std::function<QByteArray()> configuration;
    std::function<std::vector<Tensor>(const ml::Module&)> tensors;
    // The sentence of a QwenAdapterError; empty for a file error.
    QString sentence;
};

class QwenAdapterRefusal : public QwenAdapterTest, public testing::WithParamInterface<Refusal> {};

TEST_P(QwenAdapterRefusal, LeavesEveryLayerInPlace) {
    std::vector<ml::ModulePtr> before;
    for (const auto& [path, leaf] : model->leafModules()) before.push_back(leaf);
    writeAdapter(folder.path(), GetParam().configuration(), GetParam().tensors(*model));

    auto adapter = QwenAdapter::attach(Language::armenian, folder.path(), *model);
    ASSERT_FALSE(adapter.has_value());
    if (GetParam().sentence.isEmpty()) {
        EXPECT_TRUE(std::holds_alternative<SpeechFileError>(adapter.error()))
            << errorDescription(adapter.error()).toStdString();
    } else {
        ASSERT_TRUE(std::holds_alternative<QwenAdapterError>(adapter.error()));
        EXPECT_EQ(errorDescription(adapter.error()), GetParam().sentence);
    }
    std::vector<ml::ModulePtr> after;
    for (const auto& [path, leaf] : model->leafModules()) after.push_back(leaf);
    EXPECT_EQ(after, before);
}

namespace {

QString incompatible(const std::string& path) {
    return QStringLiteral("The language model files aren’t compatible with the speech model (%1).")
        .arg(QString::fromStdString(path));
}

std::vector<Tensor> none(const ml::Module&) { return {}; }

std::vector<Tensor> reshaped(const ml::Module& model, std::size_t tensor, std::size_t axis, std::int64_t by) {
    auto tensors = loraFor(model, textLayer, ml::Dtype::f32);
    tensors[tensor].shape[axis] += by;
    return tensors;
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(
    Cases, QwenAdapterRefusal,
    testing::Values(
        Refusal{"ConfigurationWithoutScale", [] { return QByteArray(R"({"rank": 4, "layers": []})"); }, none, {}},
        Refusal{"ConfigurationThatIsNotJson", [] { return QByteArray("rank = 4"); }, none, {}},
        Refusal{"PathNotInTheModel",
                [] {
                    return configuration({textLayer, "model.layers.9.mlp.up_proj"});
                },
                none, incompatible("model.layers.9.mlp.up_proj")},
        Refusal{"NormalisationLayer", [] { return configuration({"model.norm"}); }, none, incompatible("model.norm")},
        Refusal{"EmbeddingLayer", [] { return configuration({"model.embed_tokens"}); }, none,
                incompatible("model.embed_tokens")},
        Refusal{"TensorForAnUnlistedLayer",
                [] { return configuration({textLayer}); },
                [](const ml::Module& m) { return loraFor(m, mlpLayer, ml::Dtype::f32); },
                {}},
        Refusal{"LoraAWiderThanTheInput", [] { return configuration({textLayer}); },
                [](const ml::Module& m) { return reshaped(m, 0, 0, 1); }, incompatible(textLayer)},
        Refusal{"LoraBNarrowerThanTheOutput", [] { return configuration({textLayer}); },
                [](const ml::Module& m) { return reshaped(m, 1, 1, -1); }, incompatible(textLayer)},
        Refusal{"LoraOfAnotherRank", [] { return configuration({textLayer}); },
                [](const ml::Module& m) { return reshaped(m, 0, 1, -1); }, incompatible(textLayer)},
        Refusal{"RankBeyondTheLayerWidths",
                [] {
                    return QByteArray(R"({"rank": 1000000000, "scale": 1.0, "layers": [")") +
                           QByteArray::fromStdString(textLayer) + "\"]}";
                },
                none,
                {}},
        Refusal{"RankWhoseMatricesWouldWrapToNothing",
                [] {
                    return QByteArray(R"({"rank": 4611686018427387904, "scale": 1.0, "layers": [")") +
                           QByteArray::fromStdString(textLayer) + "\"]}";
                },
                none,
                {}},
        Refusal{"ListedLayerWithoutItsTensors",
                [] {
                    return configuration({textLayer, mlpLayer});
                },
                [](const ml::Module& m) { return loraFor(m, textLayer, ml::Dtype::f32); },
                {}},
        Refusal{"ListedLayerWithOnlyOneOfItsTensors",
                [] { return configuration({textLayer}); },
                [](const ml::Module& m) { return std::vector<Tensor>{loraFor(m, textLayer, ml::Dtype::f32)[0]}; },
                {}}),
    [](const testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });
