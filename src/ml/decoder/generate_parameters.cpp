#include "ml/decoder/generate_parameters.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

namespace quillora::ml {
namespace {

// The distinct in-range tokens among the last `size` seen.
std::vector<std::int32_t> distinctRecent(std::span<const std::int32_t> seen, int size, std::size_t vocabulary) {
    const std::size_t count = std::min(seen.size(), static_cast<std::size_t>(std::max(size, 0)));
    std::vector<std::int32_t> tokens;
    for (const std::int32_t token : seen.last(count))
        if (token >= 0 && static_cast<std::size_t>(token) < vocabulary) tokens.push_back(token);
    std::sort(tokens.begin(), tokens.end());
    tokens.erase(std::unique(tokens.begin(), tokens.end()), tokens.end());
    return tokens;
}

}  // namespace

std::size_t GenerateParameters::penaltyContext() const {
    int size = 0;
    if (repetitionPenalty) size = std::max(size, repetitionContextSize);
    if (presencePenalty) size = std::max(size, presenceContextSize);
    if (frequencyPenalty) size = std::max(size, frequencyContextSize);
    return static_cast<std::size_t>(size);
}

std::int32_t greedyToken(std::span<const float> logits) {
    return static_cast<std::int32_t>(std::max_element(logits.begin(), logits.end()) - logits.begin());
}

void applyPenalties(std::span<float> logits, std::span<const std::int32_t> seen, const GenerateParameters& parameters) {
    if (const auto penalty = parameters.repetitionPenalty)
        for (const std::int32_t token : distinctRecent(seen, parameters.repetitionContextSize, logits.size())) {
            float& logit = logits[static_cast<std::size_t>(token)];
            logit = logit < 0.0f ? logit * *penalty : logit / *penalty;
        }
    if (const auto penalty = parameters.presencePenalty)
        for (const std::int32_t token : distinctRecent(seen, parameters.presenceContextSize, logits.size()))
            logits[static_cast<std::size_t>(token)] -= *penalty;
    if (const auto penalty = parameters.frequencyPenalty) {
        const auto size = static_cast<std::size_t>(std::max(parameters.frequencyContextSize, 0));
        for (const std::int32_t token : seen.last(std::min(seen.size(), size)))
            if (token >= 0 && static_cast<std::size_t>(token) < logits.size())
                logits[static_cast<std::size_t>(token)] -= *penalty;
    }
}

TokenSampler::TokenSampler(const GenerateParameters& parameters)
    : m_temperature(parameters.temperature),
      m_topP(parameters.topP),
      m_topK(parameters.topK),
      m_minP(parameters.minP),
      m_random(parameters.seed ? *parameters.seed
                               : (std::uint64_t{std::random_device{}()} << 32) ^ std::random_device{}()) {}

std::int32_t TokenSampler::sample(std::span<const float> logits) {
    if (m_temperature <= 0.0f || logits.size() < 2) return greedyToken(logits);
    const float highest = *std::max_element(logits.begin(), logits.end());
    std::vector<double> weights(logits.size());
    double total = 0.0;
    for (std::size_t i = 0; i < logits.size(); ++i) {
        weights[i] = std::exp(static_cast<double>(logits[i] - highest) / m_temperature);
        total += weights[i];
    }

    // Every filter keeps a leading run of the tokens in order of probability, so together they
    // keep the shortest of those runs.
    std::vector<std::int32_t> order(logits.size());
    std::iota(order.begin(), order.end(), 0);
    std::size_t kept = order.size();
    if ((m_topK > 0 && static_cast<std::size_t>(m_topK) < kept) || m_minP > 0.0f || m_topP < 1.0f) {
        std::stable_sort(order.begin(), order.end(), [&](std::int32_t a, std::int32_t b) {
            return logits[static_cast<std::size_t>(a)] > logits[static_cast<std::size_t>(b)];
        });
        if (m_topK > 0) kept = std::min(kept, static_cast<std::size_t>(m_topK));
        if (m_minP > 0.0f) {  // the most probable token has weight 1
            std::size_t run = 1;
            while (run < order.size() && weights[static_cast<std::size_t>(order[run])] >= m_minP) ++run;
            kept = std::min(kept, run);
        }
        if (m_topP < 1.0f) {
            std::size_t run = 0;
            double mass = 0.0;
            while (run < order.size() && (run == 0 || mass < m_topP * total))
                mass += weights[static_cast<std::size_t>(order[run++])];
            kept = std::min(kept, run);
        }
    }

    double keptTotal = 0.0;
    for (std::size_t i = 0; i < kept; ++i) keptTotal += weights[static_cast<std::size_t>(order[i])];
    double draw = static_cast<double>(m_random() >> 11) * 0x1.0p-53 * keptTotal;
    for (std::size_t i = 0; i + 1 < kept; ++i) {
        draw -= weights[static_cast<std::size_t>(order[i])];
        if (draw < 0.0) return order[i];
    }
    return order[kept - 1];
}

}  // namespace quillora::ml
