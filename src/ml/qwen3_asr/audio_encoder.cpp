#include "ml/qwen3_asr/audio_encoder.h"

namespace quillora::ml {

AudioEncoder::AudioEncoder(AudioEncoderConfig config) : m_config(config) {}

std::expected<std::shared_ptr<AudioEncoder>, TensorError> AudioEncoder::fromTensors(
    const std::map<std::string, Array>&, AudioEncoderConfig config) {
    return std::shared_ptr<AudioEncoder>(new AudioEncoder(config));
}

Array AudioEncoder::forward(const Array&) const {
    return Array::zeros({0, m_config.outputDim}, Dtype::f32);
}

}  // namespace quillora::ml
