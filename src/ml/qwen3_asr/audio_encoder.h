#pragma once

#include <expected>
#include <map>
#include <memory>
#include <string>

#include "ml/nn/layers.h"
#include "ml/qwen3_asr/qwen3_asr_config.h"

namespace quillora::ml {

// The Qwen3-ASR audio tower under MLX's names: conv2d1..3, conv_out, layers.N
// (self_attn.{q,k,v,out}_proj, self_attn_layer_norm, fc1, fc2, final_layer_norm), ln_post,
// proj1, proj2. Layers are looked up on every pass, so a leaf replaced by path takes effect.
class AudioEncoder : public Module {
public:
    // From tensors named without the "audio_tower." prefix; conv weights in either layout.
    static std::expected<std::shared_ptr<AudioEncoder>, TensorError> fromTensors(
        const std::map<std::string, Array>& tensors, AudioEncoderConfig config);

    [[nodiscard]] const AudioEncoderConfig& config() const { return m_config; }
    // Log-mel features [128, T] (f32) to audio embeddings [audioTokenCount(T), outputDim] (f32).
    [[nodiscard]] Array forward(const Array& features) const;

private:
    explicit AudioEncoder(AudioEncoderConfig config);

    AudioEncoderConfig m_config;
};

}  // namespace quillora::ml
