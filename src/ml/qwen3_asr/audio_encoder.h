#pragma once

#include "ml/nn/layers.h"
#include "ml/qwen3_asr/qwen3_asr_config.h"

#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

namespace quillora::ml {

// The Qwen3-ASR audio tower under MLX's names: conv2d1..3, conv_out, layers.N
// (self_attn.{q,k,v,out}_proj, self_attn_layer_norm, fc1, fc2, final_layer_norm), ln_post,
// proj1, proj2. Layers are looked up on every pass, so a leaf replaced by path takes effect.
class AudioEncoder : public Module {
public:
    // From the "audio_tower.*" tensors; conv kernels in either layout, linear layers float or
    // quantized (the config's block says with what).
    static std::expected<std::shared_ptr<AudioEncoder>, TensorError> fromTensors(
        const std::map<std::string, Array>& tensors, AudioEncoderConfig config,
        const QuantizationConfig& quantization = {});

    [[nodiscard]] const AudioEncoderConfig& config() const { return m_config; }
    // Log-mel features [128, T] or [1, 128, T] (valid frames only) to audio embeddings
    // [audioTokenCount(T), outputDim] in f32.
    [[nodiscard]] Array forward(const Array& features) const;
    // The same for a piece of a longer recording: with `padded`, a lone short chunk is padded to the
    // chunk length as the recording's own last chunk is.
    [[nodiscard]] Array forward(const Array& features, bool padded) const;
    // forward in its two stages. The convolution stem: rows [audioTokenCount(T), dModel], each
    // chunk of `chunkFrames` convolved on its own and its positions added, so a chunk's rows
    // depend on its frames only (and on `padded` for the last one).
    [[nodiscard]] Array convolve(const Array& features, bool padded) const;
    // The layers over stem rows, attending within windows of `windowTokens()` rows, then the
    // projection: [rows, outputDim].
    [[nodiscard]] Array transform(const Array& rows) const;
    // The three, ended between the convolutions' blocks of rows, or between layers and a layer's
    // attention and MLP, once `stop` is requested: then nothing.
    [[nodiscard]] std::optional<Array> forward(const Array& features, bool padded, const std::stop_token& stop) const;
    [[nodiscard]] std::optional<Array> convolve(const Array& features, bool padded, const std::stop_token& stop) const;
    [[nodiscard]] std::optional<Array> transform(const Array& rows, const std::stop_token& stop) const;

    static constexpr std::int64_t chunkFrames = 100;
    // Feature frames per attention window: a window's embeddings depend on its frames only.
    [[nodiscard]] std::int64_t windowFrames() const { return m_config.nWindowInfer; }
    [[nodiscard]] std::int64_t windowTokens() const;

private:
    explicit AudioEncoder(AudioEncoderConfig config);

    AudioEncoderConfig m_config;
};

}  // namespace quillora::ml
