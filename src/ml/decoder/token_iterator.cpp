#include "ml/decoder/token_iterator.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "ml/ops.h"

namespace quillora::ml {

std::int32_t greedyToken(const Array& logits) {
    return argmax(logits).item<std::int32_t>();
}

TokenIterator::TokenIterator(const Qwen3Model& model, std::vector<std::int32_t> prompt, KVCaches caches,
                             GenerateParameters parameters, Sampler sampler)
    : m_model(model),
      m_pending(std::move(prompt)),
      m_caches(std::move(caches)),
      m_parameters(std::move(parameters)),
      m_sampler(std::move(sampler)) {
    if (m_parameters.maxKVSize || m_parameters.kvBits) {  // a caller's programming error
        std::fputs("quillora: the decoder's caches have no size limit and no quantisation\n", stderr);
        std::abort();
    }
    m_parameters.prefillStepSize = std::max<std::int64_t>(1, m_parameters.prefillStepSize);
    if (m_sampler) {
        m_parameters.repetitionPenalty.reset();  // a caller's sampler runs without logit processing
        m_parameters.presencePenalty.reset();
        m_parameters.frequencyPenalty.reset();
    } else if (m_parameters.temperature <= 0.0f) {
        m_sampler = [](const Array& logits) { return greedyToken(logits); };
    } else {
        m_sampler = [sampler = TokenSampler(m_parameters)](const Array& logits) mutable {
            return sampler.sample(std::span(logits.data<float>(), logits.size()));
        };
    }
    if (m_parameters.penalises()) remember(m_pending);
}

void TokenIterator::remember(std::span<const std::int32_t> tokens) {
    m_seen.insert(m_seen.end(), tokens.begin(), tokens.end());
    const std::size_t keep = m_parameters.penaltyContext();
    if (m_seen.size() > keep) m_seen.erase(m_seen.begin(), m_seen.end() - static_cast<std::ptrdiff_t>(keep));
}

std::optional<std::int32_t> TokenIterator::next() {
    if (m_finished || m_pending.empty() ||
        (m_parameters.maxTokens && m_produced >= *m_parameters.maxTokens)) {
        m_finished = true;
        return std::nullopt;
    }
    std::span<const std::int32_t> feed(m_pending);
    while (static_cast<std::int64_t>(feed.size()) > m_parameters.prefillStepSize) {
        (void)m_model.forward(feed.first(static_cast<std::size_t>(m_parameters.prefillStepSize)), m_caches,
                              {});
        feed = feed.subspan(static_cast<std::size_t>(m_parameters.prefillStepSize));
    }
    const std::int64_t last[] = {-1};
    Array logits = m_model.forward(feed, m_caches, last)[0];
    if (m_parameters.penalises()) {
        std::vector<float> values = logits.toFloats();
        applyPenalties(values, m_seen, m_parameters);
        logits = Array::fromFloats(values, logits.shape());
    }
    const std::int32_t token = m_sampler(logits);
    ++m_produced;
    if (m_parameters.stopTokens.contains(token)) {
        m_finished = true;
        return std::nullopt;
    }
    m_pending.assign(1, token);
    if (m_parameters.penalises()) remember(m_pending);
    return token;
}

}  // namespace quillora::ml
