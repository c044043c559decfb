#include "ml/decoder/token_iterator.h"

#include <algorithm>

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
      m_sampler(sampler ? std::move(sampler) : Sampler(greedyToken)) {
    m_parameters.prefillStepSize = std::max<std::int64_t>(1, m_parameters.prefillStepSize);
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
    const Array logits = m_model.forward(feed, m_caches, last)[0];
    const std::int32_t token = m_sampler(logits);
    ++m_produced;
    if (m_parameters.stopTokens.contains(token)) {
        m_finished = true;
        return std::nullopt;
    }
    m_pending.assign(1, token);
    return token;
}

}  // namespace quillora::ml
