#include "tiny_asr_model.h"

#include "ml/quantization.h"
#include "ml/safetensors.h"
#include "test_data.h"
#include "tiny_model.h"

#include <nlohmann/json.hpp>
#include <unistd.h>

#include <fstream>
#include <utility>
#include <vector>

namespace quillora::ml::test {
namespace {

using Json = nlohmann::json;
using Tensors = std::vector<std::pair<std::string, Array>>;

constexpr std::int64_t kModel = 64;
constexpr std::int64_t kFfn = 128;
constexpr std::int64_t kChannels = 4;
constexpr std::int64_t kOutput = 64;  // the decoder's hidden size
constexpr int kLayers = 2;

struct AudioToken {
    std::int32_t id;
    const char* content;
    bool special;
};
constexpr AudioToken kAudioTokens[] = {{151669, "<|audio_start|>", true},
                                       {151670, "<|audio_end|>", true},
                                       {151676, "<|audio_pad|>", true},
                                       {151704, "<asr_text>", false}};

struct AudioWriter {
    const TinyAsrModelOptions& options;
    unsigned seed;
    Tensors tensors;

    Array random(Shape shape, float spread, float offset = 0.0f) {
        std::vector<float> values = randomFloats(elementCount(shape), ++seed, spread);
        for (auto& value : values) value += offset;
        return Array::fromFloats(values, std::move(shape)).astype(options.audioType);
    }

    void conv(const std::string& path, std::int64_t in, float spread) {
        // Drawn in MLX's [O, 3, 3, I] order; PyTorch's layout is the same kernel transposed.
        const Array kernel = random({kChannels, 3, 3, in}, spread);
        Array stored = kernel;
        if (options.huggingFace) {
            const std::vector<float> values = kernel.toFloats();
            std::vector<float> torch(values.size());
            for (std::int64_t o = 0; o < kChannels; ++o)
                for (std::int64_t k = 0; k < 9; ++k)
                    for (std::int64_t c = 0; c < in; ++c)
                        torch[static_cast<std::size_t>((o * in + c) * 9 + k)] =
                            values[static_cast<std::size_t>((o * 9 + k) * in + c)];
            stored = Array::fromFloats(torch, {kChannels, in, 3, 3}).astype(options.audioType);
        }
        tensors.emplace_back(path + ".weight", stored);
        tensors.emplace_back(path + ".bias", random({kChannels}, 0.05f));
    }

    void linear(const std::string& path, std::int64_t out, std::int64_t in, float spread, bool biased = true) {
        const Array w = random({out, in}, spread);
        if (options.quantizedAudioTower) {
            const QuantizedTensor q = quantize(w.astype(Dtype::f32), 64, 8, Dtype::bf16);
            tensors.emplace_back(path + ".weight", q.weight);
            tensors.emplace_back(path + ".scales", q.scales);
            tensors.emplace_back(path + ".biases", q.biases);
        } else {
            tensors.emplace_back(path + ".weight", w);
        }
        if (biased) tensors.emplace_back(path + ".bias", random({out}, 0.05f));
    }

    void norm(const std::string& path) {
        tensors.emplace_back(path + ".weight", random({kModel}, 0.1f, 1.0f));
        tensors.emplace_back(path + ".bias", random({kModel}, 0.1f));
    }
};

Tensors audioTower(const TinyAsrModelOptions& options) {
    AudioWriter writer{options, options.seed + 1000, {}};
    const std::string p = "audio_tower.";
    writer.conv(p + "conv2d1", 1, 0.3f);
    writer.conv(p + "conv2d2", kChannels, 0.15f);
    writer.conv(p + "conv2d3", kChannels, 0.15f);
    writer.linear(p + "conv_out", kModel, kChannels * 16, 0.12f, false);
    for (int layer = 0; layer < kLayers; ++layer) {
        const std::string prefix = p + "layers." + std::to_string(layer) + ".";
        for (const char* name : {"q_proj", "k_proj", "v_proj", "out_proj"})
            writer.linear(prefix + "self_attn." + name, kModel, kModel, 0.12f);
        writer.norm(prefix + "self_attn_layer_norm");
        writer.linear(prefix + "fc1", kFfn, kModel, 0.12f);
        writer.linear(prefix + "fc2", kModel, kFfn, 0.09f);
        writer.norm(prefix + "final_layer_norm");
    }
    writer.norm(p + "ln_post");
    writer.linear(p + "proj1", kModel, kModel, 0.12f);
    writer.linear(p + "proj2", kOutput, kModel, 0.12f);
    return std::move(writer.tensors);
}

Json config(const TinyModelOptions& text) {
    Json decoder = tinyDecoderConfig(text);
    Json quantization = decoder.contains("quantization") ? decoder["quantization"] : Json();
    for (const char* key : {"quantization", "quantization_config", "architectures", "model_type"}) decoder.erase(key);
    decoder["rope_theta"] = 1000000.0;
    decoder["rope_scaling"] = {{"mrope_section", {8, 4, 4}}, {"interleaved", true}, {"rope_type", "default"}};
    decoder["max_position_embeddings"] = 65536;
    const Json audio = {{"num_mel_bins", 128},          {"d_model", kModel},
                        {"encoder_layers", kLayers},    {"encoder_attention_heads", 2},
                        {"encoder_ffn_dim", kFfn},      {"downsample_hidden_size", kChannels},
                        {"output_dim", kOutput},        {"n_window", 50},
                        {"n_window_infer", 200},        {"conv_chunksize", 500},
                        {"max_source_positions", 1500}, {"activation_function", "gelu"}};
    Json json = {{"model_type", "qwen3_asr"},
                 {"architectures", {"Qwen3ASRForConditionalGeneration"}},
                 {"support_languages", {"Chinese", "English", "German", "French"}},
                 {"thinker_config",
                  {{"audio_token_id", 151676},
                   {"audio_start_token_id", 151669},
                   {"audio_end_token_id", 151670},
                   {"audio_config", audio},
                   {"text_config", decoder}}}};
    if (!quantization.is_null()) {
        json["quantization"] = quantization;
        json["quantization_config"] = quantization;
    }
    return json;
}

// The real Qwen3 tokenizer with the audio tokens added at their ids.
bool writeTokenizer(const std::filesystem::path& folder) {
    if (!copyQwenTokenizer(folder)) return false;
    for (const char* name : {"tokenizer.json", "tokenizer_config.json"}) {
        std::ifstream in(folder / name);
        Json json = Json::parse(in, nullptr, false);
        if (json.is_discarded()) return false;
        for (const auto& token : kAudioTokens) {
            const Json entry = {{"content", token.content}, {"lstrip", false},      {"normalized", false},
                                {"rstrip", false},          {"single_word", false}, {"special", token.special}};
            if (std::string(name) == "tokenizer.json") {
                Json withId = entry;
                withId["id"] = token.id;
                json["added_tokens"].push_back(withId);
            } else {
                json["added_tokens_decoder"][std::to_string(token.id)] = entry;
            }
        }
        std::ofstream(folder / name) << json.dump(2);
    }
    return true;
}

}  // namespace

bool writeTinyAsrModel(const std::filesystem::path& folder, const TinyAsrModelOptions& options) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) return false;
    if (!writeTokenizer(folder)) return false;
    const TinyModelOptions text{.quantized = !options.huggingFace, .seed = options.seed};
    std::ofstream(folder / "config.json") << config(text).dump(2);
    std::ofstream(folder / "preprocessor_config.json") << Json{
        {"feature_extractor_type", "WhisperFeatureExtractor"},
        {"feature_size", 128},
        {"sampling_rate", 16000},
        {"hop_length", 160},
        {"n_fft", 400},
        {"chunk_length", 30},
        {"padding_value", 0.0},
        {"dither", 0.0},
        {"return_attention_mask", true}}.dump(2);

    Tensors tensors = audioTower(options);
    Tensors decoder = tinyDecoderTensors(text);
    tensors.insert(tensors.end(), std::make_move_iterator(decoder.begin()), std::make_move_iterator(decoder.end()));
    if (options.huggingFace)
        for (auto& entry : tensors) entry.first = "thinker." + entry.first;
    const std::map<std::string, std::string> metadata = {{"format", options.huggingFace ? "pt" : "mlx"}};
    return saveSafetensors(folder / "model.safetensors", tensors, metadata).has_value();
}

std::filesystem::path sharedTinyAsrModel(const std::string& name, const TinyAsrModelOptions& options) {
    // The version names what the folders hold: raise it whenever the generator writes them differently.
    const std::filesystem::path root = std::filesystem::path(QUILLORA_BINARY_DIR) / "test-models" / "tiny-asr-v1";
    const std::filesystem::path path = root / name;
    if (std::filesystem::exists(path / "model.safetensors")) return path;
    const std::filesystem::path aside = root / (name + ".partial-" + std::to_string(::getpid()));
    if (!writeTinyAsrModel(aside, options)) {
        std::filesystem::remove_all(aside);
        return {};
    }
    std::error_code error;
    std::filesystem::rename(aside, path, error);
    if (error) std::filesystem::remove_all(aside);  // another process was first
    return path;
}

}  // namespace quillora::ml::test
