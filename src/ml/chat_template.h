#pragma once

#include "ml/tokenizer_error.h"

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quillora {

struct ChatMessage {
    std::string role;  // "system", "user", "assistant" or "tool"
    std::string content;
};

struct ChatOptions {
    bool addGenerationPrompt = true;
    // The template variable "enable_thinking"; nullopt leaves it undefined.
    std::optional<bool> enableThinking;
};

// The ChatML template of the Qwen3 models, rendered natively: the same text the model's Jinja
// template gives for conversations without tools, without needing a Jinja engine.
class ChatTemplate {
public:
    // Recognises the template source a model folder ships.
    [[nodiscard]] static std::expected<ChatTemplate, TokenizerError> parse(std::string_view source);

    [[nodiscard]] std::string render(std::span<const ChatMessage> messages, const ChatOptions& options) const;

private:
    ChatTemplate() = default;

    // Hybrid-thinking templates close an empty think block after the generation prompt when
    // thinking is switched off; the non-thinking instruct models have no such branch.
    bool m_emptyThinkWhenDisabled = false;
};

}  // namespace quillora
