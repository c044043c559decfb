#pragma once

#include "ml/decoder/qwen3_config.h"
#include "ml/tensor_error.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>

namespace quillora::ml {

// Sizes of the Qwen3-ASR audio tower (`audio_config`).
struct AudioEncoderConfig {
    int melBins = 128;
    std::int64_t dModel = 0;
    int layerCount = 0;
    int headCount = 0;
    std::int64_t ffnDim = 0;
    std::int64_t downsampleHiddenSize = 0;
    std::int64_t outputDim = 0;
    int nWindow = 50;
    int nWindowInfer = 800;
    float layerNormEps = 1e-5f;
};

// The whole model's config: the audio tower, the text decoder and the audio token ids.
struct Qwen3AsrConfig {
    AudioEncoderConfig audio;
    Qwen3Config text;
    std::int32_t audioTokenId = 151676;
    std::int32_t audioStartTokenId = 151669;
    std::int32_t audioEndTokenId = 151670;
};

// Reads `thinker_config.{audio_config,text_config}` (or the two at the top level) with the token
// ids of `thinker_config`, and the top-level quantization block.
std::expected<Qwen3AsrConfig, TensorError> parseQwen3AsrConfig(const nlohmann::json& json);
std::expected<Qwen3AsrConfig, TensorError> loadQwen3AsrConfig(const std::filesystem::path& file);

}  // namespace quillora::ml
