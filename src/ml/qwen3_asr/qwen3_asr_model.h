#pragma once

#include "ml/decoder/kv_cache.h"
#include "ml/decoder/qwen3_model.h"
#include "ml/nn/module.h"
#include "ml/qwen3_asr/audio_encoder.h"
#include "ml/qwen3_asr/qwen3_asr_config.h"
#include "ml/qwen3_asr_features.h"
#include "ml/tensor_error.h"
#include "ml/tokenizer.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string_view>
#include <vector>

namespace quillora::ml {

// A loaded Qwen3-ASR model: the audio tower and the Qwen3 text decoder as one module tree whose
// leaf paths are the weight names of the folder in MLX's naming ("audio_tower.layers.0.fc1",
// "model.layers.1.self_attn.q_proj"; a folder's "thinker." prefix is dropped), so an adapter can
// replace linear leaves by path.
class Qwen3AsrModel : public Module {
public:
    // config.json (+ quantization block), the safetensors shards, and the tokenizer when present.
    static std::expected<std::shared_ptr<Qwen3AsrModel>, TensorError> load(const std::filesystem::path& folder);
    // The model from named tensors (either naming) and a parsed config; no tokenizer.
    static std::expected<std::shared_ptr<Qwen3AsrModel>, TensorError> fromTensors(
        const std::map<std::string, Array>& tensors, Qwen3AsrConfig config);

    [[nodiscard]] const Tokenizer* tokenizer() const;  // nullptr when the folder has no tokenizer
    [[nodiscard]] int sampleRate() const;              // 16000
    [[nodiscard]] AudioFeatures preprocess(std::span<const float> samples) const;  // features, mask, token count
    // <|im_start|>system\n{context}<|im_end|>\n<|im_start|>user\n<|audio_start|>{A×<|audio_pad|>}<|audio_end|>
    // <|im_end|>\n<|im_start|>assistant\n then, when languageName is not empty, "language {Name}<asr_text>".
    // The context is plain text: special tokens written in it stay text. Empty without a tokenizer.
    [[nodiscard]] std::vector<std::int32_t> buildPrompt(std::int64_t audioTokens, std::string_view context,
                                                        std::string_view languageName) const;
    [[nodiscard]] KVCaches makeCache() const;
    // Runs ids after what the caches hold; when `audio` is given, its encoder output replaces the
    // embeddings at the <|audio_pad|> positions of ids (count must match: else an error).
    // Returns f32 logits [1, vocabulary] after the last id.
    // With `stop` requested the pass ends between layers (or the encoder's chunk batches) with the
    // error `stopped`, and the caches hold what they held before.
    [[nodiscard]] std::expected<Array, TensorError> forward(std::span<const std::int32_t> ids,
                                                            const AudioFeatures* audio, KVCaches& caches,
                                                            const std::stop_token& stop = {}) const;

    // The same with the audio already encoded: `audio` holds one row [outputDim] per <|audio_pad|>
    // of ids, in order.
    [[nodiscard]] std::expected<Array, TensorError> forwardEncoded(std::span<const std::int32_t> ids,
                                                                   const Array& audio, KVCaches& caches,
                                                                   const std::stop_token& stop = {}) const;

    [[nodiscard]] const Qwen3AsrConfig& config() const { return m_config; }
    [[nodiscard]] const AudioEncoder& audioTower() const { return *m_audio; }
    [[nodiscard]] const Qwen3Model& textModel() const { return *m_text; }

private:
    Qwen3AsrModel(Qwen3AsrConfig config, std::shared_ptr<AudioEncoder> audio, std::shared_ptr<Qwen3Model> text);

    Qwen3AsrConfig m_config;
    std::shared_ptr<AudioEncoder> m_audio;
    std::shared_ptr<Qwen3Model> m_text;
    std::optional<Tokenizer> m_tokenizer;
};

}  // namespace quillora::ml
