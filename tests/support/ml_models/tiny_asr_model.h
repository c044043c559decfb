#pragma once

#include "ml/dtype.h"

#include <filesystem>
#include <string>

namespace quillora::ml::test {

// A tiny Qwen3-ASR folder: the tiny Qwen3 decoder (hidden 64, rope θ 1e6, 8-bit with layer 1's
// down_proj at 4 bits) behind an audio tower of d_model 64, 2 layers of 2 heads, ffn 128, 4 conv
// channels and 26-token attention windows, with the real Qwen3 tokenizer files plus the audio
// tokens at the released ids (<|audio_start|> 151669, <|audio_end|> 151670, <|audio_pad|>
// 151676, <asr_text> 151704).
struct TinyAsrModelOptions {
    Dtype audioType = Dtype::bf16;     // the audio tower's float type
    bool quantizedAudioTower = false;  // its linear layers 8-bit as well
    // As Hugging Face stores it: "thinker." in front of every name, conv kernels [O, I, 3, 3],
    // f16 text weights and no quantization block.
    bool huggingFace = false;
    unsigned seed = 11;
};

// Writes the folder (created when missing); false when a file cannot be written or the tokenizer
// test data is not installed.
bool writeTinyAsrModel(const std::filesystem::path& folder, const TinyAsrModelOptions& options = {});

// The folder for `options` under the build tree's test-models/, written by the first test process
// that asks (aside, then renamed into place) and shared by later ones; empty when it cannot be written.
std::filesystem::path sharedTinyAsrModel(const std::string& name, const TinyAsrModelOptions& options = {});

}  // namespace quillora::ml::test
