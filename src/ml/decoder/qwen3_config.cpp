#include "ml/decoder/qwen3_config.h"

#include <nlohmann/json.hpp>

#include <fstream>
#include <limits>
#include <optional>
#include <type_traits>

namespace quillora::ml {
namespace {

using Json = nlohmann::json;

TensorError invalid(std::string detail) { return {TensorError::Code::invalidArgument, std::move(detail)}; }

// A field of the wrong type or out of range is refused by name: the file is outside input.
template <typename T>
std::expected<T, TensorError> number(const Json& json, const char* key, std::optional<T> fallback) {
    const auto found = json.find(key);
    if (found == json.end()) {
        if (fallback) return *fallback;
        return std::unexpected(invalid(std::string("config has no number \"") + key + "\""));
    }
    if constexpr (std::is_integral_v<T>) {
        if (found->is_number_unsigned() && found->get<std::uint64_t>() <= std::uint64_t(std::numeric_limits<T>::max()))
            return static_cast<T>(found->get<std::uint64_t>());
        if (found->is_number_integer() && !found->is_number_unsigned() &&
            found->get<std::int64_t>() >= std::int64_t(std::numeric_limits<T>::min()) &&
            found->get<std::int64_t>() <= std::int64_t(std::numeric_limits<T>::max()))
            return static_cast<T>(found->get<std::int64_t>());
        return std::unexpected(invalid(std::string("config field \"") + key + "\" is not an integer in range"));
    } else {
        if (found->is_number()) return found->get<T>();
        return std::unexpected(invalid(std::string("config field \"") + key + "\" is not a number"));
    }
}

template <typename T>
std::expected<T, TensorError> required(const Json& json, const char* key) {
    return number<T>(json, key, std::nullopt);
}

std::expected<bool, TensorError> flag(const Json& json, const char* key, bool fallback) {
    const auto found = json.find(key);
    if (found == json.end()) return fallback;
    if (!found->is_boolean())
        return std::unexpected(invalid(std::string("config field \"") + key + "\" is not true or false"));
    return found->get<bool>();
}

std::expected<QuantizationParameters, TensorError> readParameters(const Json& block, const std::string& where) {
    QuantizationParameters parameters;
    if (const auto mode = block.find("mode"); mode != block.end() && !(mode->is_string() && *mode == "affine"))
        return std::unexpected(invalid(where + ": only the affine quantization mode is supported"));
    const auto group = number<int>(block, "group_size", parameters.groupSize);
    if (!group) return std::unexpected(invalid(where + ": " + group.error().detail));
    parameters.groupSize = *group;
    const auto bits = number<int>(block, "bits", parameters.bits);
    if (!bits) return std::unexpected(invalid(where + ": " + bits.error().detail));
    parameters.bits = *bits;
    if (parameters.groupSize != 32 && parameters.groupSize != 64 && parameters.groupSize != 128)
        return std::unexpected(invalid(where + ": group size " + std::to_string(parameters.groupSize)));
    if (parameters.bits != 2 && parameters.bits != 4 && parameters.bits != 8)
        return std::unexpected(invalid(where + ": " + std::to_string(parameters.bits) + " bits"));
    return parameters;
}

std::expected<QuantizationConfig, TensorError> readQuantization(const Json& block) {
    QuantizationConfig config;
    auto defaults = readParameters(block, "quantization");
    if (!defaults) return std::unexpected(defaults.error());
    config.defaults = *defaults;
    for (const auto& [key, value] : block.items()) {
        if (value.is_boolean() && !value.get<bool>()) {
            config.overrides[key] = std::nullopt;
        } else if (value.is_object()) {
            auto parameters = readParameters(value, key);
            if (!parameters) return std::unexpected(parameters.error());
            config.overrides[key] = *parameters;
        }
    }
    return config;
}

const Json& textSection(const Json& json) {
    if (const auto thinker = json.find("thinker_config"); thinker != json.end() && thinker->is_object())
        if (const auto text = thinker->find("text_config"); text != thinker->end() && text->is_object()) return *text;
    if (const auto text = json.find("text_config"); text != json.end() && text->is_object()) return *text;
    return json;
}

}  // namespace

QuantizationParameters QuantizationConfig::forModule(const std::string& path) const {
    if (const auto found = overrides.find(path); found != overrides.end() && found->second) return *found->second;
    return defaults;
}

std::expected<Qwen3Config, TensorError> parseQwen3Config(const Json& json) {
    if (!json.is_object()) return std::unexpected(invalid("config is not a JSON object"));
    const Json& text = textSection(json);
    Qwen3Config config;
    const auto hidden = required<std::int64_t>(text, "hidden_size");
    const auto intermediate = required<std::int64_t>(text, "intermediate_size");
    const auto layers = required<int>(text, "num_hidden_layers");
    const auto heads = required<int>(text, "num_attention_heads");
    const auto vocabulary = required<std::int64_t>(text, "vocab_size");
    for (const auto* error : {hidden ? nullptr : &hidden.error(), intermediate ? nullptr : &intermediate.error(),
                              layers ? nullptr : &layers.error(), heads ? nullptr : &heads.error(),
                              vocabulary ? nullptr : &vocabulary.error()})
        if (error != nullptr) return std::unexpected(*error);
    config.hiddenSize = *hidden;
    config.intermediateSize = *intermediate;
    config.layerCount = *layers;
    config.headCount = *heads;
    config.vocabularySize = *vocabulary;
    const auto kvHeads = number<int>(text, "num_key_value_heads", config.headCount);
    if (!kvHeads) return std::unexpected(kvHeads.error());
    config.kvHeadCount = *kvHeads;
    const auto headDim =
        number<std::int64_t>(text, "head_dim", config.headCount > 0 ? config.hiddenSize / config.headCount : 0);
    if (!headDim) return std::unexpected(headDim.error());
    config.headDim = *headDim;
    const auto eps = number<float>(text, "rms_norm_eps", 1e-6f);
    if (!eps) return std::unexpected(eps.error());
    config.rmsNormEps = *eps;
    const auto theta = number<double>(text, "rope_theta", 1e6);
    if (!theta) return std::unexpected(theta.error());
    config.ropeTheta = *theta;
    // Tying may be stated on the outer config only.
    const auto outerTie = flag(json, "tie_word_embeddings", true);
    if (!outerTie) return std::unexpected(outerTie.error());
    const auto tie = flag(text, "tie_word_embeddings", *outerTie);
    if (!tie) return std::unexpected(tie.error());
    config.tieWordEmbeddings = *tie;

    if (config.hiddenSize <= 0 || config.intermediateSize <= 0 || config.layerCount <= 0 || config.headCount <= 0 ||
        config.vocabularySize <= 0 || config.headDim <= 0 || config.headDim % 2 != 0 || config.kvHeadCount <= 0 ||
        config.headCount % config.kvHeadCount != 0 || !(config.ropeTheta > 0.0) || !(config.rmsNormEps > 0.0f))
        return std::unexpected(invalid("config sizes do not form a valid decoder"));

    const Json* quantization = nullptr;
    for (const char* key : {"quantization", "quantization_config"})
        if (const auto found = json.find(key); found != json.end() && found->is_object() && quantization == nullptr)
            quantization = &*found;
    if (quantization != nullptr) {
        auto parsed = readQuantization(*quantization);
        if (!parsed) return std::unexpected(parsed.error());
        config.quantization = std::move(*parsed);
    }
    return config;
}

std::expected<Qwen3Config, TensorError> loadQwen3Config(const std::filesystem::path& file) {
    std::ifstream in(file);
    if (!in) return std::unexpected(TensorError{TensorError::Code::unreadableFile, file.string()});
    const Json json = Json::parse(in, nullptr, false);
    if (json.is_discarded())
        return std::unexpected(TensorError{TensorError::Code::damagedFile, file.string() + ": not JSON"});
    return parseQwen3Config(json);
}

}  // namespace quillora::ml
