#include "speech/qwen_speech_model.h"

#include "foundation/uptime_clock.h"
#include "ml/buffer_pool.h"

#include <algorithm>
#include <limits>

namespace quillora {

class QwenSpeechModel::Sequence final : public DecodingSequence {
public:
    Sequence(QwenSpeechModel& owner, ml::AudioFeatures features, std::stop_token stop)
        : m_owner(owner),
          m_stop(std::move(stop)),
          m_features(std::move(features)),
          m_caches(owner.m_model->makeCache()) {}
    // From a stream's work: the whole audio encoded and the caches holding `prepared.cached`.
    Sequence(QwenSpeechModel& owner, ml::AsrStream::Prepared prepared, std::stop_token stop)
        : m_owner(owner),
          m_stop(std::move(stop)),
          m_caches(std::move(prepared.caches)),
          m_encoded(std::move(prepared.audio)),
          m_cached(std::move(prepared.cached)) {}

    std::int64_t audioTokens() const override { return m_encoded ? m_encoded->dim(0) : m_features.audioTokenCount; }

    std::vector<float> forward(std::span<const std::int32_t> ids, bool withAudio) override {
        const double start = UptimeClock::systemUptime();
        auto logits = withAudio && m_encoded
                          ? forwardPrepared(ids)
                          : m_owner.m_model->forward(ids, withAudio ? &m_features : nullptr, m_caches, m_stop);
        std::vector<float> row;
        if (logits) {
            row = logits->toFloats();
        } else {
            // An end token for sure, so the loop stops; the engine reports the failure. A stopped
            // pass is no failure: the loop sees the stop.
            if (logits.error().code != ml::TensorError::Code::stopped) m_owner.failed(logits.error());
            row.assign(std::size_t(DecodingModel::endTokens[0]) + 1, -std::numeric_limits<float>::infinity());
            row[std::size_t(DecodingModel::endTokens[0])] = 0;
        }
        std::lock_guard lock(m_owner.m_mutex);
        m_owner.m_timing.forwardSeconds += UptimeClock::systemUptime() - start;
        ++m_owner.m_timing.forwards;
        return row;
    }

    std::vector<std::vector<float>> forwardRows(std::span<const std::int32_t> ids) override {
        const ml::Qwen3Model& text = m_owner.m_model->textModel();
        const std::int64_t vocabulary = text.config().vocabularySize;
        // An id the model cannot run fails as it does on its own.
        if (std::any_of(ids.begin(), ids.end(), [&](std::int32_t id) { return id < 0 || id >= vocabulary; }))
            return DecodingSequence::forwardRows(ids);
        const double start = UptimeClock::systemUptime();
        const ml::Array logits = text.forwardSteps(ids, m_caches);
        std::vector<std::vector<float>> rows;
        const float* data = logits.data<float>();
        for (std::size_t r = 0; r < ids.size(); ++r)
            rows.emplace_back(data + std::int64_t(r) * vocabulary, data + std::int64_t(r + 1) * vocabulary);
        std::lock_guard lock(m_owner.m_mutex);
        m_owner.m_timing.forwardSeconds += UptimeClock::systemUptime() - start;
        ++m_owner.m_timing.forwards;
        return rows;
    }

    bool trimmable() const override { return true; }
    void trim(std::int64_t tokens) override {
        for (auto& cache : m_caches) cache.trim(tokens);
    }

private:
    // The ids the caches already hold are skipped; from the first that differs (another context)
    // the prompt is run again.
    std::expected<ml::Array, ml::TensorError> forwardPrepared(std::span<const std::int32_t> ids) {
        const auto differs = std::mismatch(ids.begin(), ids.end(), m_cached.begin(), m_cached.end());
        auto same = std::size_t(differs.first - ids.begin());
        if (same == ids.size() && same > 0) --same;  // the logits after the last id are needed
        const std::int64_t drop = std::int64_t(m_cached.size() - same);
        for (auto& cache : m_caches) cache.trim(drop);
        m_cached.clear();

        const std::int32_t pad = m_owner.m_model->config().audioTokenId;
        const auto done = std::count(ids.begin(), ids.begin() + std::ptrdiff_t(same), pad);
        const auto rest = std::count(ids.begin() + std::ptrdiff_t(same), ids.end(), pad);
        if (done + rest != m_encoded->dim(0))
            return std::unexpected(ml::TensorError{ml::TensorError::Code::invalidArgument,
                                                   "the prompt's audio positions are not the recording's"});
        const ml::Array audio = m_encoded->slice(done, done + rest).copy();
        return m_owner.m_model->forwardEncoded(ids.subspan(same), audio, m_caches, m_stop);
    }

    QwenSpeechModel& m_owner;
    std::stop_token m_stop;
    ml::AudioFeatures m_features;
    ml::KVCaches m_caches;
    std::optional<ml::Array> m_encoded;
    std::vector<std::int32_t> m_cached;
};

QwenSpeechModel::QwenSpeechModel(std::shared_ptr<ml::Qwen3AsrModel> model) : m_model(std::move(model)) {}

std::expected<std::shared_ptr<SpeechModel>, SpeechError> QwenSpeechModel::load(const QString& folder) {
    auto model = ml::Qwen3AsrModel::load(folder.toStdString());
    if (!model) return std::unexpected(SpeechFileError{QString::fromStdString(ml::describe(model.error()))});
    return std::make_shared<QwenSpeechModel>(std::move(*model));
}

bool QwenSpeechModel::hasTokenizer() const { return m_model->tokenizer() != nullptr; }

std::vector<std::int64_t> QwenSpeechModel::encode(const QString& text) const {
    const Tokenizer* tokenizer = m_model->tokenizer();
    if (!tokenizer) return {};
    const auto ids = tokenizer->encode(text.toStdString(), false);
    return {ids.begin(), ids.end()};
}

QString QwenSpeechModel::decode(std::span<const std::int64_t> tokens) const {
    const Tokenizer* tokenizer = m_model->tokenizer();
    if (!tokenizer) return {};
    const std::vector<TokenId> ids(tokens.begin(), tokens.end());
    return QString::fromStdString(tokenizer->decode(ids));
}

int QwenSpeechModel::sampleRate() const { return m_model->sampleRate(); }

std::vector<std::span<const float>> QwenSpeechModel::chunks(std::span<const float> audio, const ChunkRule& rule) const {
    m_chunks = ml::splitAudio(audio, sampleRate(),
                              {rule.length, rule.minimumLength, rule.searchExpansion, rule.minimumWindow});
    std::vector<std::span<const float>> spans;
    for (const auto& chunk : m_chunks) spans.emplace_back(chunk.samples.data<float>(), chunk.samples.size());
    return spans;
}

std::unique_ptr<DecodingSequence> QwenSpeechModel::sequence(std::span<const float> chunk, std::stop_token stop) {
    const double start = UptimeClock::systemUptime();
    std::shared_ptr<ml::AsrStream> stream;
    {
        std::lock_guard lock(m_mutex);
        if (m_offered && m_offered->begins(chunk)) stream = std::exchange(m_offered, nullptr);
    }
    if (stream) {
        // The rest of the recording's encoding is part of the forward work here; a stream that
        // cannot finish leaves the chunk to the whole pass.
        auto prepared = stream->finish(chunk, stop);
        std::lock_guard lock(m_mutex);
        m_timing.forwardSeconds += UptimeClock::systemUptime() - start;
        if (prepared) return std::make_unique<Sequence>(*this, std::move(*prepared), std::move(stop));
    }
    const double preprocessing = UptimeClock::systemUptime();
    ml::AudioFeatures features = m_model->preprocess(chunk);
    {
        std::lock_guard lock(m_mutex);
        m_timing.featureSeconds += UptimeClock::systemUptime() - preprocessing;
    }
    return std::make_unique<Sequence>(*this, std::move(features), std::move(stop));
}

std::shared_ptr<ml::AsrStream> QwenSpeechModel::openStream() { return std::make_shared<ml::AsrStream>(m_model); }

void QwenSpeechModel::offer(std::shared_ptr<ml::AsrStream> stream) {
    std::lock_guard lock(m_mutex);
    m_offered = std::move(stream);
}

std::vector<std::int32_t> QwenSpeechModel::prompt(std::int64_t audioTokens, const QString& context,
                                                  const QString& languageName) const {
    return m_model->buildPrompt(audioTokens, context.toStdString(), languageName.toStdString());
}

void QwenSpeechModel::clearCache() { ml::BufferPool::shared().clearCache(); }

std::optional<SpeechError> QwenSpeechModel::takeFailure() {
    std::lock_guard lock(m_mutex);
    return std::exchange(m_failure, std::nullopt);
}

QwenSpeechModel::Timing QwenSpeechModel::timing() const {
    std::lock_guard lock(m_mutex);
    return m_timing;
}

void QwenSpeechModel::failed(const ml::TensorError& error) {
    std::lock_guard lock(m_mutex);
    if (!m_failure) m_failure = SpeechFileError{QString::fromStdString(ml::describe(error))};
}

}  // namespace quillora
