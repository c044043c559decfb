#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace quillora {

// The decoder's choice among candidate prompts (one per candidate language) and its loop test.
namespace PromptChoice {

// A top choice below this probability counts as unsure.
inline constexpr float unsure = 0.95f;

// Leading positions at which every prompt has the same token; bounded by the first prompt.
[[nodiscard]] std::size_t sharedPrefixLength(std::span<const std::vector<std::int32_t>> prompts);
// The chosen position among `odds`: the most probable, except that an unsure top yields to the
// favoured position when that one comes second.
[[nodiscard]] std::size_t pick(std::span<const float> odds, std::optional<std::size_t> first);
// Decoding has collapsed into a loop: the last 24 tokens hold fewer than 4 distinct ids.
[[nodiscard]] bool isStuck(std::span<const std::int64_t> tokens);

}  // namespace PromptChoice

}  // namespace quillora
