#include "ml/qwen3_asr/qwen3_asr_config.h"

#include <nlohmann/json.hpp>

#include <fstream>
#include <limits>
#include <optional>

namespace quillora::ml {
namespace {

using Json = nlohmann::json;

TensorError invalid(std::string detail) { return {TensorError::Code::invalidArgument, std::move(detail)}; }

const Json* object(const Json& json, const char* key) {
    const auto found = json.find(key);
    return found != json.end() && found->is_object() ? &*found : nullptr;
}

// An integer field in the range of T, or the fallback when absent; anything else is refused by name.
template <typename T>
std::expected<T, TensorError> integer(const Json& json, const char* key, std::optional<T> fallback) {
    const auto found = json.find(key);
    if (found == json.end() && fallback) return *fallback;
    if (found != json.end() && found->is_number_integer()) {
        if (found->is_number_unsigned() ? found->get<std::uint64_t>() <= std::uint64_t(std::numeric_limits<T>::max())
                                        : found->get<std::int64_t>() >= std::int64_t(std::numeric_limits<T>::min()) &&
                                              found->get<std::int64_t>() <= std::int64_t(std::numeric_limits<T>::max()))
            return static_cast<T>(found->is_number_unsigned() ? std::int64_t(found->get<std::uint64_t>())
                                                              : found->get<std::int64_t>());
    }
    return std::unexpected(invalid(std::string("audio config has no integer \"") + key + "\" in range"));
}

std::expected<AudioEncoderConfig, TensorError> parseAudio(const Json& audio) {
    AudioEncoderConfig config;
    const auto melBins = integer<int>(audio, "num_mel_bins", config.melBins);
    const auto dModel = integer<std::int64_t>(audio, "d_model", std::nullopt);
    const auto layers = integer<int>(audio, "encoder_layers", std::nullopt);
    const auto heads = integer<int>(audio, "encoder_attention_heads", std::nullopt);
    const auto ffn = integer<std::int64_t>(audio, "encoder_ffn_dim", std::nullopt);
    const auto downsample = integer<std::int64_t>(audio, "downsample_hidden_size", std::nullopt);
    const auto output = integer<std::int64_t>(audio, "output_dim", std::nullopt);
    const auto window = integer<int>(audio, "n_window", config.nWindow);
    const auto windowInfer = integer<int>(audio, "n_window_infer", config.nWindowInfer);
    for (const auto* error :
         {melBins ? nullptr : &melBins.error(), dModel ? nullptr : &dModel.error(), layers ? nullptr : &layers.error(),
          heads ? nullptr : &heads.error(), ffn ? nullptr : &ffn.error(), downsample ? nullptr : &downsample.error(),
          output ? nullptr : &output.error(), window ? nullptr : &window.error(),
          windowInfer ? nullptr : &windowInfer.error()})
        if (error != nullptr) return std::unexpected(*error);
    config.melBins = *melBins;
    config.dModel = *dModel;
    config.layerCount = *layers;
    config.headCount = *heads;
    config.ffnDim = *ffn;
    config.downsampleHiddenSize = *downsample;
    config.outputDim = *output;
    config.nWindow = *window;
    config.nWindowInfer = *windowInfer;
    // The chunk length 100 and its 13 outputs are fixed by the feature pipeline: only these fit.
    if (config.melBins != 128 || config.nWindow != 50)
        return std::unexpected(invalid("audio config needs 128 mel bins and n_window 50"));
    if (config.dModel <= 0 || config.layerCount < 0 || config.headCount <= 0 || config.dModel % config.headCount != 0 ||
        config.ffnDim <= 0 || config.downsampleHiddenSize <= 0 || config.outputDim <= 0 || config.nWindowInfer < 100 ||
        config.nWindowInfer % 100 != 0)
        return std::unexpected(invalid("audio config sizes do not form a valid encoder"));
    return config;
}

// A token id of the vocabulary, or the fallback when absent; a value outside it is refused by name
// as written, never wrapped into another id.
std::expected<std::int32_t, TensorError> tokenId(const Json& json, const char* key, std::int32_t fallback,
                                                 std::int64_t vocabularySize) {
    const auto found = json.find(key);
    if (found == json.end()) return fallback;
    if (found->is_number_unsigned() && found->get<std::uint64_t>() < std::uint64_t(vocabularySize))
        return static_cast<std::int32_t>(found->get<std::uint64_t>());
    if (found->is_number_integer() && !found->is_number_unsigned() && found->get<std::int64_t>() >= 0 &&
        found->get<std::int64_t>() < vocabularySize)
        return static_cast<std::int32_t>(found->get<std::int64_t>());
    return std::unexpected(
        invalid(std::string("config's \"") + key + "\" " + found->dump() + " is no token id of the vocabulary"));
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
    const std::int64_t vocabulary = config.text.vocabularySize;
    const auto audioToken = tokenId(outer, "audio_token_id", config.audioTokenId, vocabulary);
    const auto audioStart = tokenId(outer, "audio_start_token_id", config.audioStartTokenId, vocabulary);
    const auto audioEnd = tokenId(outer, "audio_end_token_id", config.audioEndTokenId, vocabulary);
    for (const auto* id : {&audioToken, &audioStart, &audioEnd})
        if (!*id) return std::unexpected(id->error());
    config.audioTokenId = *audioToken;
    config.audioStartTokenId = *audioStart;
    config.audioEndTokenId = *audioEnd;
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
