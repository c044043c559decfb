#include "speech/qwen_speech_engine.h"

namespace quillora {

QwenSpeechEngine::QwenSpeechEngine(GPULease& lease, QwenEngine::Options options)
    : m_engine(lease, std::move(options)) {}

}  // namespace quillora
