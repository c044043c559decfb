#include "tiny_model.h"

#include "ml/quantization.h"
#include "ml/safetensors.h"
#include "npm_test_data.h"
#include "test_data.h"

#include <nlohmann/json.hpp>

#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace quillora::ml::test {
namespace {

using Json = nlohmann::json;
using Tensors = std::vector<std::pair<std::string, Array>>;

constexpr std::int64_t kHidden = 64;
constexpr std::int64_t kIntermediate = 128;
constexpr int kLayers = 2;
constexpr int kHeads = 2;
constexpr int kKvHeads = 1;
constexpr std::int64_t kHeadDim = 32;
constexpr std::int64_t kVocabulary = 151936;

struct Writer {
    const TinyModelOptions& options;
    unsigned seed;
    Tensors tensors;

    int bitsFor(const std::string& path) const {
        if (options.legacyQuantization) return 4;
        return path == "model.layers.1.mlp.down_proj" ? 4 : 8;
    }

    void weight(const std::string& path, std::int64_t rows, std::int64_t columns, float spread) {
        const Array w =
            Array::fromFloats(randomFloats(static_cast<std::size_t>(rows * columns), ++seed, spread), {rows, columns});
        if (!options.quantized) {
            tensors.emplace_back(path + ".weight", w.astype(Dtype::f16));
            return;
        }
        const QuantizedTensor q = quantize(w, 64, bitsFor(path), Dtype::bf16);
        tensors.emplace_back(path + ".weight", q.weight);
        tensors.emplace_back(path + ".scales", q.scales);
        tensors.emplace_back(path + ".biases", q.biases);
    }

    void norm(const std::string& path, std::int64_t width) {
        std::vector<float> values = randomFloats(static_cast<std::size_t>(width), ++seed, 0.1f);
        for (auto& value : values) value += 1.0f;
        tensors.emplace_back(path + ".weight", Array::fromFloats(values, {width}).astype(Dtype::bf16));
    }
};

}  // namespace

Json tinyDecoderConfig(const TinyModelOptions& options) {
    Json json = {{"model_type", "qwen3"},
                 {"architectures", {"Qwen3ForCausalLM"}},
                 {"hidden_size", kHidden},
                 {"intermediate_size", kIntermediate},
                 {"num_hidden_layers", kLayers},
                 {"num_attention_heads", kHeads},
                 {"num_key_value_heads", kKvHeads},
                 {"head_dim", kHeadDim},
                 {"vocab_size", kVocabulary},
                 {"rms_norm_eps", 1e-6},
                 {"rope_theta", 5000000.0},
                 {"rope_scaling", nullptr},
                 {"hidden_act", "silu"},
                 {"attention_bias", false},
                 {"max_position_embeddings", 262144},
                 {"tie_word_embeddings", options.tied},
                 {"bos_token_id", 151643},
                 {"eos_token_id", 151645}};
    if (options.quantized) {
        Json block = options.legacyQuantization ? Json{{"group_size", 64}, {"bits", 4}}
                                                : Json{{"group_size", 64}, {"bits", 8}, {"mode", "affine"}};
        if (!options.legacyQuantization) block["model.layers.1.mlp.down_proj"] = {{"group_size", 64}, {"bits", 4}};
        json["quantization"] = block;
        json["quantization_config"] = block;
    }
    return json;
}

bool copyQwenTokenizer(const std::filesystem::path& folder) {
    std::error_code error;
    for (const char* name : {"tokenizer.json", "tokenizer_config.json"}) {
        std::filesystem::copy_file(tokenizer_test::shippedQwenTokenizerFolder() / name, folder / name,
                                   std::filesystem::copy_options::overwrite_existing, error);
        if (error) return false;
    }
    return true;
}

std::vector<std::pair<std::string, Array>> tinyDecoderTensors(const TinyModelOptions& options) {
    Writer writer{options, options.seed, {}};
    writer.weight("model.embed_tokens", kVocabulary, kHidden, 0.5f);
    for (int layer = 0; layer < kLayers; ++layer) {
        const std::string prefix = "model.layers." + std::to_string(layer) + ".";
        writer.norm(prefix + "input_layernorm", kHidden);
        writer.norm(prefix + "post_attention_layernorm", kHidden);
        writer.norm(prefix + "self_attn.q_norm", kHeadDim);
        writer.norm(prefix + "self_attn.k_norm", kHeadDim);
        writer.weight(prefix + "self_attn.q_proj", kHeads * kHeadDim, kHidden, 0.15f);
        writer.weight(prefix + "self_attn.k_proj", kKvHeads * kHeadDim, kHidden, 0.15f);
        writer.weight(prefix + "self_attn.v_proj", kKvHeads * kHeadDim, kHidden, 0.15f);
        writer.weight(prefix + "self_attn.o_proj", kHidden, kHeads * kHeadDim, 0.15f);
        writer.weight(prefix + "mlp.gate_proj", kIntermediate, kHidden, 0.15f);
        writer.weight(prefix + "mlp.up_proj", kIntermediate, kHidden, 0.15f);
        writer.weight(prefix + "mlp.down_proj", kHidden, kIntermediate, 0.1f);
    }
    writer.norm("model.norm", kHidden);
    if (!options.tied) writer.weight("lm_head", kVocabulary, kHidden, 0.1f);
    return std::move(writer.tensors);
}

bool writeTinyModel(const std::filesystem::path& folder, const TinyModelOptions& options) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error || !copyQwenTokenizer(folder)) return false;
    std::ofstream(folder / "config.json") << tinyDecoderConfig(options).dump(2);
    const Tensors tensors = tinyDecoderTensors(options);

    const std::map<std::string, std::string> metadata = {{"format", "mlx"}};
    if (!options.sharded) return saveSafetensors(folder / "model.safetensors", tensors, metadata).has_value();

    // The embedding alone in the first shard, the rest in the second.
    const Tensors first(tensors.begin(), tensors.begin() + (options.quantized ? 3 : 1));
    const Tensors second(tensors.begin() + static_cast<std::ptrdiff_t>(first.size()), tensors.end());
    Json map = Json::object();
    const std::pair<const char*, const Tensors*> shards[] = {{"model-00001-of-00002.safetensors", &first},
                                                             {"model-00002-of-00002.safetensors", &second}};
    for (const auto& [name, tensors] : shards) {
        if (!saveSafetensors(folder / name, *tensors, metadata)) return false;
        for (const auto& entry : *tensors) map[entry.first] = name;
    }
    std::ofstream(folder / "model.safetensors.index.json")
        << Json{{"metadata", Json::object()}, {"weight_map", map}}.dump(2);
    return true;
}

}  // namespace quillora::ml::test
