#include "ml/qwen3_asr/qwen3_asr_model.h"

namespace quillora::ml {

Qwen3AsrModel::Qwen3AsrModel(Qwen3AsrConfig config, std::shared_ptr<AudioEncoder> audio,
                             std::shared_ptr<Qwen3Model> text)
    : m_config(std::move(config)), m_audio(std::move(audio)), m_text(std::move(text)) {}

std::expected<std::shared_ptr<Qwen3AsrModel>, TensorError> Qwen3AsrModel::load(const std::filesystem::path& folder) {
    return std::unexpected(TensorError{TensorError::Code::unreadableFile, folder.string()});
}

std::expected<std::shared_ptr<Qwen3AsrModel>, TensorError> Qwen3AsrModel::fromTensors(
    const std::map<std::string, Array>&, Qwen3AsrConfig) {
    return std::unexpected(TensorError{TensorError::Code::noModule, "not built yet"});
}

const Tokenizer* Qwen3AsrModel::tokenizer() const {
    return m_tokenizer ? &*m_tokenizer : nullptr;
}

int Qwen3AsrModel::sampleRate() const {
    return AsrFeatures::sampleRate;
}

AudioFeatures Qwen3AsrModel::preprocess(std::span<const float> samples) const {
    return preprocessAudio(samples);
}

std::vector<std::int32_t> Qwen3AsrModel::buildPrompt(std::int64_t, std::string_view, std::string_view) const {
    return {};
}

KVCaches Qwen3AsrModel::makeCache() const {
    return m_text->makeCaches();
}

std::expected<Array, TensorError> Qwen3AsrModel::forward(std::span<const std::int32_t>, const AudioFeatures*,
                                                         KVCaches&) const {
    return std::unexpected(TensorError{TensorError::Code::noModule, "not built yet"});
}

}  // namespace quillora::ml
