#include "ml/qwen3_asr/qwen3_asr_config.h"

#include <fstream>
#include <nlohmann/json.hpp>

namespace quillora::ml {
namespace {

using Json = nlohmann::json;

TensorError invalid(std::string detail) {
    return {TensorError::Code::invalidArgument, std::move(detail)};
}

const Json* object(const Json& json, const char* key) {
    const auto found = json.find(key);
    return found != json.end() && found->is_object() ? &*found : nullptr;
}

std::expected<AudioEncoderConfig, TensorError> parseAudio(const Json& audio) {
    AudioEncoderConfig config;
    for (const char* key : {"d_model", "encoder_layers", "encoder_attention_heads", "encoder_ffn_dim",
                            "downsample_hidden_size", "output_dim"}) {
        const auto found = audio.find(key);
        if (found == audio.end() || !found->is_number_integer())
            return std::unexpected(invalid(std::string("audio config has no number \"") + key + "\""));
    }
    config.melBins = audio.value("num_mel_bins", 128);
    config.dModel = audio["d_model"].get<std::int64_t>();
    config.layerCount = audio["encoder_layers"].get<int>();
    config.headCount = audio["encoder_attention_heads"].get<int>();
    config.ffnDim = audio["encoder_ffn_dim"].get<std::int64_t>();
    config.downsampleHiddenSize = audio["downsample_hidden_size"].get<std::int64_t>();
    config.outputDim = audio["output_dim"].get<std::int64_t>();
    config.nWindow = audio.value("n_window", 50);
    config.nWindowInfer = audio.value("n_window_infer", 800);
    // The chunk length 100 and its 13 outputs are fixed by the feature pipeline: only these fit.
    if (config.melBins != 128 || config.nWindow != 50)
        return std::unexpected(invalid("audio config needs 128 mel bins and n_window 50"));
    if (config.dModel <= 0 || config.layerCount < 0 || config.headCount <= 0 || config.dModel % config.headCount != 0 ||
        config.ffnDim <= 0 || config.downsampleHiddenSize <= 0 || config.outputDim <= 0 ||
        config.nWindowInfer < 100 || config.nWindowInfer % 100 != 0)
        return std::unexpected(invalid("audio config sizes do not form a valid encoder"));
    return config;
}

std::int32_t tokenId(const Json& json, const char* key, std::int32_t fallback) {
    const auto found = json.find(key);
    return found != json.end() && found->is_number_integer() ? found->get<std::int32_t>() : fallback;
}

}  // namespace

std::expected<Qwen3AsrConfig, TensorError> parseQwen3AsrConfig(const Json& json) {
    if (!json.is_object()) return std::unexpected(invalid("config is not a JSON object"));
    const Json* thinker = object(json, "thinker_config");
    const Json& outer = thinker != nullptr ? *thinker : json;
    const Json* audio = object(outer, "audio_config");
    if (audio == nullptr) return std::unexpected(invalid("config has no audio_config"));

    Qwen3AsrConfig config;
    auto parsedAudio = parseAudio(*audio);
    if (!parsedAudio) return std::unexpected(parsedAudio.error());
    config.audio = *parsedAudio;
    auto text = parseQwen3Config(json);
    if (!text) return std::unexpected(text.error());
    config.text = std::move(*text);
    if (config.audio.outputDim != config.text.hiddenSize)
        return std::unexpected(invalid("audio output_dim differs from the text hidden size"));
    config.audioTokenId = tokenId(outer, "audio_token_id", config.audioTokenId);
    config.audioStartTokenId = tokenId(outer, "audio_start_token_id", config.audioStartTokenId);
    config.audioEndTokenId = tokenId(outer, "audio_end_token_id", config.audioEndTokenId);
    return config;
}

std::expected<Qwen3AsrConfig, TensorError> loadQwen3AsrConfig(const std::filesystem::path& file) {
    std::ifstream in(file);
    if (!in) return std::unexpected(TensorError{TensorError::Code::unreadableFile, file.string()});
    const Json json = Json::parse(in, nullptr, false);
    if (json.is_discarded())
        return std::unexpected(TensorError{TensorError::Code::damagedFile, file.string() + ": not JSON"});
    return parseQwen3AsrConfig(json);
}

}  // namespace quillora::ml
