#include "kit/recognition/prompt_choice.h"

#include <algorithm>
#include <numeric>

namespace quillora::PromptChoice {

std::size_t sharedPrefixLength(std::span<const std::vector<std::int32_t>> prompts) {
    if (prompts.empty()) return 0;
    const auto& first = prompts.front();
    for (std::size_t i = 0; i < first.size(); ++i)
        for (const auto& prompt : prompts)
            if (prompt.size() <= i || prompt[i] != first[i]) return i;
    return first.size();
}

std::size_t pick(std::span<const float> odds, std::optional<std::size_t> first) {
    std::vector<std::size_t> order(odds.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return odds[a] > odds[b]; });
    if (order.size() < 2) return order.empty() ? 0 : order.front();
    const std::size_t top = order[0];
    if (odds[top] < unsure && first && *first == order[1]) return *first;
    return top;
}

bool isStuck(std::span<const std::int64_t> tokens) {
    constexpr std::size_t window = 24;
    constexpr std::size_t fewest = 4;
    if (tokens.size() < window) return false;
    std::vector<std::int64_t> tail(tokens.end() - window, tokens.end());
    std::sort(tail.begin(), tail.end());
    return std::size_t(std::unique(tail.begin(), tail.end()) - tail.begin()) < fewest;
}

}  // namespace quillora::PromptChoice
