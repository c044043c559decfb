#pragma once

// The full-size synthetic Qwen3-ASR-1.7B behind the speech engine's model interface, with the real
// tokenizer of the tiny test folder.

#include "../ml/synthetic_asr_model.h"
#include "ml/tokenizer.h"
#include "speech/qwen_speech_model.h"
#include "tiny_asr_model.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace quillora {

inline constexpr double tokensPerSecond = 4;

// Speech as the presence test hears it: a varying tone with noise.
inline std::vector<float> speechOf(double seconds) {
    std::vector<float> samples(std::size_t(seconds * 16000));
    std::mt19937 generator(7);
    std::normal_distribution<float> noise(0.0f, 0.05f);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] =
            0.3f * std::sin(0.07f * float(i)) * (0.6f + 0.4f * std::sin(float(i) / 4000.0f)) + noise(generator);
    return samples;
}

// The synthetic model with a real tokenizer and scripted choices on top of its real forward passes.
class SyntheticSpeechModel final : public SpeechModel {
public:
    SyntheticSpeechModel(std::shared_ptr<ml::Qwen3AsrModel> model, Tokenizer tokenizer)
        : m_inner(std::move(model)), m_tokenizer(std::move(tokenizer)) {
        const auto ids =
            m_tokenizer.encode(" the quick brown fox jumps over a lazy dog near our old river bank", false);
        m_sentence.assign(ids.begin(), ids.end());
    }

    bool hasTokenizer() const override { return true; }
    std::vector<std::int64_t> encode(const QString& text) const override {
        const auto ids = m_tokenizer.encode(text.toStdString(), false);
        return {ids.begin(), ids.end()};
    }
    QString decode(std::span<const std::int64_t> tokens) const override {
        const std::vector<TokenId> ids(tokens.begin(), tokens.end());
        return QString::fromStdString(m_tokenizer.decode(ids));
    }
    int sampleRate() const override { return m_inner.sampleRate(); }
    std::vector<std::span<const float>> chunks(std::span<const float> audio, const ChunkRule& rule) const override {
        return m_inner.chunks(audio, rule);
    }
    std::unique_ptr<DecodingSequence> sequence(std::span<const float> chunk, std::stop_token stop) override {
        const auto answer = std::int64_t(std::lround(double(chunk.size()) / sampleRate() * tokensPerSecond));
        return std::make_unique<Scripted>(m_inner.sequence(chunk, std::move(stop)), m_sentence, answer, m_fed,
                                          m_prefilling);
    }
    // As the model library writes it: the added tokens in the text become their own ids.
    std::vector<std::int32_t> prompt(std::int64_t audioTokens, const QString& context,
                                     const QString& languageName) const override {
        std::string text =
            "<|im_start|>system\n" + context.toStdString() + "<|im_end|>\n<|im_start|>user\n<|audio_start|>";
        for (std::int64_t i = 0; i < audioTokens; ++i) text += "<|audio_pad|>";
        text += "<|audio_end|><|im_end|>\n<|im_start|>assistant\nlanguage " + languageName.toStdString() + "<asr_text>";
        const auto ids = m_tokenizer.encode(text, false);
        return {ids.begin(), ids.end()};
    }
    void clearCache() override { m_inner.clearCache(); }
    ml::Module& modules() override { return m_inner.modules(); }
    std::optional<SpeechError> takeFailure() override { return m_inner.takeFailure(); }
    std::shared_ptr<ml::AsrStream> openStream() override { return m_inner.openStream(); }
    void offer(std::shared_ptr<ml::AsrStream> stream) override { m_inner.offer(std::move(stream)); }

    [[nodiscard]] QwenSpeechModel::Timing timing() const { return m_inner.timing(); }
    // The tokens the latest sequence's caches hold after its prompt.
    [[nodiscard]] const std::vector<std::int64_t>& fed() const { return m_fed; }
    // Passes with the audio under way: a preview's or a transcription's prefill (from any thread).
    [[nodiscard]] int prefilling() const { return m_prefilling.load(); }

private:
    // The token each row keeps depends on its position: the n-th token fed makes the next one
    // the sentence's (n - 1)-th, and the prompt's end its first.
    class Scripted final : public DecodingSequence {
    public:
        Scripted(std::unique_ptr<DecodingSequence> inner, const std::vector<std::int64_t>& sentence,
                 std::int64_t answer, std::vector<std::int64_t>& fed, std::atomic<int>& prefilling)
            : m_inner(std::move(inner)), m_sentence(sentence), m_answer(answer), m_fed(fed), m_prefilling(prefilling) {
            m_fed.clear();
        }
        std::int64_t audioTokens() const override { return m_inner->audioTokens(); }
        std::vector<float> forward(std::span<const std::int32_t> ids, bool withAudio) override {
            if (withAudio) ++m_prefilling;
            std::vector<float> row = m_inner->forward(ids, withAudio);
            if (withAudio) --m_prefilling;
            if (!withAudio) m_fed.insert(m_fed.end(), ids.begin(), ids.end());
            script(row, std::int64_t(m_fed.size()));
            return row;
        }
        std::vector<std::vector<float>> forwardRows(std::span<const std::int32_t> ids) override {
            std::vector<std::vector<float>> rows = m_inner->forwardRows(ids);
            for (std::size_t i = 0; i < rows.size(); ++i) {
                m_fed.push_back(ids[i]);
                script(rows[i], std::int64_t(m_fed.size()));
            }
            return rows;
        }
        bool trimmable() const override { return m_inner->trimmable(); }
        void trim(std::int64_t tokens) override {
            m_inner->trim(tokens);
            m_fed.resize(m_fed.size() - std::size_t(std::min<std::int64_t>(tokens, std::int64_t(m_fed.size()))));
        }

    private:
        void script(std::vector<float>& row, std::int64_t fed) const {
            const std::int64_t at = std::max<std::int64_t>(fed - 1, 0);
            const std::int64_t next =
                at >= m_answer ? DecodingModel::endTokens[0] : m_sentence[std::size_t(at) % m_sentence.size()];
            row[std::size_t(next)] = 1e4f;
        }

        std::unique_ptr<DecodingSequence> m_inner;
        const std::vector<std::int64_t>& m_sentence;
        std::int64_t m_answer;
        std::vector<std::int64_t>& m_fed;
        std::atomic<int>& m_prefilling;
    };

    QwenSpeechModel m_inner;
    Tokenizer m_tokenizer;
    std::vector<std::int64_t> m_sentence;
    std::vector<std::int64_t> m_fed;
    std::atomic<int> m_prefilling = 0;
};

inline std::shared_ptr<SyntheticSpeechModel> syntheticModel() {
    static const std::shared_ptr<SyntheticSpeechModel> model = [] {
        // The tiny test folder carries the Qwen3 tokenizer with the audio tokens added.
        auto tokenizer = Tokenizer::load(ml::test::sharedTinyAsrModel("bench-tokenizer"));
        if (!tokenizer) std::abort();
        return std::make_shared<SyntheticSpeechModel>(ml::bench::fullSizeModel(), std::move(*tokenizer));
    }();
    return model;
}

}  // namespace quillora
