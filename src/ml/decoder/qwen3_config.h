#pragma once

#include "ml/tensor_error.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace quillora::ml {

// Bits and group size of MLX's affine format.
struct QuantizationParameters {
    int groupSize = 64;
    int bits = 4;
};

// The "quantization" block of a model's config: top-level parameters and per-module overrides by
// dotted path (`false` in the file leaves a module unquantized, which its missing scales show anyway).
struct QuantizationConfig {
    QuantizationParameters defaults;
    std::map<std::string, std::optional<QuantizationParameters>> overrides;

    // What the module at `path` uses when it is stored quantized.
    [[nodiscard]] QuantizationParameters forModule(const std::string& path) const;
};

// Sizes and constants of a Qwen3 text decoder.
struct Qwen3Config {
    std::int64_t hiddenSize = 0;
    std::int64_t intermediateSize = 0;
    int layerCount = 0;
    int headCount = 0;
    int kvHeadCount = 0;
    std::int64_t headDim = 0;
    std::int64_t vocabularySize = 0;
    float rmsNormEps = 1e-6f;
    double ropeTheta = 1e6;
    bool tieWordEmbeddings = true;
    QuantizationConfig quantization;
};

// Reads a decoder config: flat ("qwen3") or nested as `text_config` (at the top or in
// `thinker_config`); sizes are checked for the shapes the forward pass relies on.
std::expected<Qwen3Config, TensorError> parseQwen3Config(const nlohmann::json& json);
std::expected<Qwen3Config, TensorError> loadQwen3Config(const std::filesystem::path& file);

}  // namespace quillora::ml
