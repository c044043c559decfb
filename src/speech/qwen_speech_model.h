#pragma once

#include "ml/audio_split.h"
#include "ml/qwen3_asr/asr_stream.h"
#include "ml/qwen3_asr/qwen3_asr_model.h"
#include "speech/speech_model.h"

#include <QString>

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace quillora {

// The Qwen3-ASR model as the decoding loop and the engine see it.
class QwenSpeechModel final : public SpeechModel {
public:
    // Seconds the model code took, summed since creation: front end and forward passes.
    struct Timing {
        double featureSeconds = 0;
        double forwardSeconds = 0;
        std::int64_t forwards = 0;
    };

    explicit QwenSpeechModel(std::shared_ptr<ml::Qwen3AsrModel> model);
    [[nodiscard]] static std::expected<std::shared_ptr<SpeechModel>, SpeechError> load(const QString& folder);

    [[nodiscard]] bool hasTokenizer() const override;
    [[nodiscard]] std::vector<std::int64_t> encode(const QString& text) const override;
    [[nodiscard]] QString decode(std::span<const std::int64_t> tokens) const override;
    [[nodiscard]] int sampleRate() const override;
    [[nodiscard]] std::vector<std::span<const float>> chunks(std::span<const float> audio,
                                                             const ChunkRule& rule) const override;
    [[nodiscard]] std::unique_ptr<DecodingSequence> sequence(std::span<const float> chunk,
                                                             std::stop_token stop) override;
    [[nodiscard]] std::vector<std::int32_t> prompt(std::int64_t audioTokens, const QString& context,
                                                   const QString& languageName) const override;
    void clearCache() override;
    [[nodiscard]] ml::Module& modules() override { return *m_model; }
    [[nodiscard]] std::optional<SpeechError> takeFailure() override;
    [[nodiscard]] std::shared_ptr<ml::AsrStream> openStream() override;
    void offer(std::shared_ptr<ml::AsrStream> stream) override;

    [[nodiscard]] const ml::Qwen3AsrModel& model() const { return *m_model; }
    [[nodiscard]] Timing timing() const;

private:
    class Sequence;
    void failed(const ml::TensorError& error);

    std::shared_ptr<ml::Qwen3AsrModel> m_model;
    // The chunks handed out last; the spans given to the loop point into them.
    mutable std::vector<ml::AudioChunk> m_chunks;
    mutable std::mutex m_mutex;
    Timing m_timing;
    std::optional<SpeechError> m_failure;
    std::shared_ptr<ml::AsrStream> m_offered;
};

}  // namespace quillora
