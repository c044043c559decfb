#pragma once

#include "ml/array.h"

#include <nlohmann/json_fwd.hpp>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace quillora::ml::test {

// How a tiny Qwen3 folder is stored: hidden 64, intermediate 128, 2 layers, 2 query heads over
// 1 KV head of 32, the real 151936-row vocabulary and the real Qwen3 tokenizer files.
struct TinyModelOptions {
    bool quantized = true;            // 8-bit g64 with layer 1's down_proj at 4 bits; else f16 weights
    bool legacyQuantization = false;  // a 4-bit block without "mode" and without overrides
    bool tied = true;                 // else an lm_head is stored
    bool sharded = false;             // two shards and an index instead of model.safetensors
    unsigned seed = 7;
};

// Writes the folder (created when missing); false when a file cannot be written or the tokenizer
// test data is not installed.
bool writeTinyModel(const std::filesystem::path& folder, const TinyModelOptions& options = {});

// Parts of the folder, for the tiny folders of models built on this decoder.
// The decoder's config as a flat "qwen3" config.json holds it, quantization block included.
nlohmann::json tinyDecoderConfig(const TinyModelOptions& options);
// The decoder's tensors under MLX's names, in storage order.
std::vector<std::pair<std::string, Array>> tinyDecoderTensors(const TinyModelOptions& options);
// Copies the real Qwen3 tokenizer files; false when the tokenizer test data is not installed.
bool copyQwenTokenizer(const std::filesystem::path& folder);

}  // namespace quillora::ml::test
