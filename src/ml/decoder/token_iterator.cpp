#include "ml/decoder/token_iterator.h"

#include "ml/ops.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace quillora::ml {

std::int32_t greedyToken(const Array& logits) { return argmax(logits).item<std::int32_t>(); }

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
    if (m_parameters.draft) {
        DraftSource source = std::move(*m_parameters.draft);
        m_parameters.draft.reset();
        // Guessed tokens are run through the model: the guess stops before any it has no row for.
        const auto vocabulary = m_model.config().vocabularySize;
        const auto outside = std::find_if(source.tokens.begin(), source.tokens.end(),
                                          [&](std::int32_t id) { return id < 0 || id >= vocabulary; });
        source.tokens.erase(outside, source.tokens.end());
        m_draft.emplace(std::move(source));
        const std::size_t lead = std::min(DraftLookup::longestMatch, m_pending.size());
        m_history.assign(m_pending.end() - std::ptrdiff_t(lead), m_pending.end());
    }
}

void TokenIterator::remember(std::span<const std::int32_t> tokens) {
    m_seen.insert(m_seen.end(), tokens.begin(), tokens.end());
    const std::size_t keep = m_parameters.penaltyContext();
    if (m_seen.size() > keep) m_seen.erase(m_seen.begin(), m_seen.end() - static_cast<std::ptrdiff_t>(keep));
}

std::int32_t TokenIterator::pick(Array logits) {
    if (m_parameters.penalises()) {
        std::vector<float> values = logits.toFloats();
        applyPenalties(values, m_seen, m_parameters);
        logits = Array::fromFloats(values, logits.shape());
    }
    const std::int32_t token = m_sampler(logits);
    if (m_parameters.penalises()) remember(std::span(&token, 1));
    return token;
}

std::optional<std::int32_t> TokenIterator::deliver() {
    const std::int32_t token = m_picked[m_handed++];
    ++m_produced;
    if (m_parameters.stopTokens.contains(token)) {
        m_finished = true;
        return std::nullopt;
    }
    if (m_draft) {
        m_history.push_back(token);
        ++m_written;
    }
    return token;
}

std::optional<std::int32_t> TokenIterator::next() {
    if (m_finished) return std::nullopt;
    if (m_handed < m_picked.size()) return deliver();
    if (m_pending.empty() || (m_parameters.maxTokens && m_produced >= *m_parameters.maxTokens)) {
        m_finished = true;
        return std::nullopt;
    }
    std::span<const std::int32_t> feed(m_pending);
    const std::stop_token& stop = m_parameters.stop;
    while (static_cast<std::int64_t>(feed.size()) > m_parameters.prefillStepSize) {
        const auto step = feed.first(static_cast<std::size_t>(m_parameters.prefillStepSize));
        if (stop.stop_requested() || !m_model.forwardEmbeddings(m_model.embed(step), m_caches, {}, stop)) {
            m_finished = true;
            return std::nullopt;
        }
        feed = feed.subspan(step.size());
    }
    // Guesses come with one-token steps only, whose rows the checking pass gives exactly (the
    // prompt's last rows come from a many-row pass), and never run past the budget: every row a
    // guess adds could be a token handed out.
    std::vector<std::int32_t> guess;
    if (m_draft && feed.size() == 1) {
        const std::size_t most =
            m_parameters.maxTokens ? static_cast<std::size_t>(*m_parameters.maxTokens - m_produced - 1) : SIZE_MAX;
        guess = m_draft->propose(m_history, m_written, most);
    }
    Array logits;
    if (guess.empty()) {
        const std::int64_t last[] = {-1};
        std::optional<Array> ran;
        if (!stop.stop_requested()) ran = m_model.forwardEmbeddings(m_model.embed(feed), m_caches, last, stop);
        if (!ran) {
            m_finished = true;
            return std::nullopt;
        }
        logits = std::move(*ran);
    } else {
        std::vector<std::int32_t> ids(feed.begin(), feed.end());
        ids.insert(ids.end(), guess.begin(), guess.end());
        logits = m_model.forwardSteps(ids, m_caches);
    }
    ++m_steps;

    // Row i holds the logits after the guess's first i tokens: right for as long as the picks
    // agree with the guess, and the first disagreeing pick is still the one-step choice.
    m_picked.clear();
    m_handed = 0;
    for (std::size_t i = 0;; ++i) {
        const std::int32_t token = pick(logits[static_cast<std::int64_t>(i)]);
        m_picked.push_back(token);
        if (i == guess.size() || token != guess[i] || m_parameters.stopTokens.contains(token)) break;
    }
    const std::size_t taken = m_picked.size() - 1;
    if (taken < guess.size())
        for (auto& cache : m_caches) cache.trim(static_cast<std::int64_t>(guess.size() - taken));
    if (!guess.empty()) m_draft->verified(guess.size(), taken);
    m_pending.assign(1, m_picked.back());
    return deliver();
}

}  // namespace quillora::ml
