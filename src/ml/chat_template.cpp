#include "ml/chat_template.h"

namespace quillora {

namespace {

std::string_view trimLeadingNewlines(std::string_view text) {
    const size_t first = text.find_first_not_of('\n');
    return first == std::string_view::npos ? std::string_view() : text.substr(first);
}

std::string_view trimTrailingNewlines(std::string_view text) {
    const size_t last = text.find_last_not_of('\n');
    return last == std::string_view::npos ? std::string_view() : text.substr(0, last + 1);
}

bool isToolResponse(std::string_view content) {
    return content.starts_with("<tool_response>") && content.ends_with("</tool_response>");
}

// The reply and the reasoning of an assistant turn that carries its think block in the text.
struct AssistantTurn {
    std::string_view content;
    std::string_view reasoning;
};

AssistantTurn splitThinking(std::string_view content) {
    constexpr std::string_view close = "</think>";
    constexpr std::string_view open = "<think>";
    const size_t firstClose = content.find(close);
    if (firstClose == std::string_view::npos) return {content, {}};
    const size_t lastClose = content.rfind(close);
    std::string_view reasoning = trimTrailingNewlines(content.substr(0, firstClose));
    if (const size_t lastOpen = reasoning.rfind(open); lastOpen != std::string_view::npos) {
        reasoning = reasoning.substr(lastOpen + open.size());
    }
    return {trimLeadingNewlines(content.substr(lastClose + close.size())), trimLeadingNewlines(reasoning)};
}

}  // namespace

std::expected<ChatTemplate, TokenizerError> ChatTemplate::parse(std::string_view source) {
    const bool chatMl = source.find("<|im_start|>") != std::string_view::npos &&
                        source.find("<|im_end|>") != std::string_view::npos &&
                        source.find("message.role") != std::string_view::npos &&
                        source.find("add_generation_prompt") != std::string_view::npos;
    if (!chatMl) return std::unexpected(TokenizerError::unsupportedChatTemplate);
    ChatTemplate chat;
    chat.m_emptyThinkWhenDisabled = source.find("enable_thinking is false") != std::string_view::npos &&
                                    source.find(R"(<think>\n\n</think>\n\n)") != std::string_view::npos;
    return chat;
}

std::string ChatTemplate::render(std::span<const ChatMessage> messages, const ChatOptions& options) const {
    std::string out;
    const auto turn = [&out](std::string_view role, std::string_view content) {
        out += "<|im_start|>";
        out += role;
        out += '\n';
        out += content;
        out += "<|im_end|>\n";
    };
    if (!messages.empty() && messages.front().role == "system") turn("system", messages.front().content);

    // Replies after the last real user turn (not a tool result) belong to the answer in progress.
    size_t lastQuery = messages.empty() ? 0 : messages.size() - 1;
    for (size_t i = messages.size(); i-- > 0;) {
        if (messages[i].role == "user" && !isToolResponse(messages[i].content)) {
            lastQuery = i;
            break;
        }
    }

    for (size_t i = 0; i < messages.size(); ++i) {
        const ChatMessage& message = messages[i];
        const bool last = i + 1 == messages.size();
        if (message.role == "user" || (message.role == "system" && i > 0)) {
            turn(message.role, message.content);
        } else if (message.role == "assistant") {
            const AssistantTurn assistant = splitThinking(message.content);
            out += "<|im_start|>assistant\n";
            if (i > lastQuery && (last || !assistant.reasoning.empty())) {
                out += "<think>\n";
                out += trimTrailingNewlines(trimLeadingNewlines(assistant.reasoning));
                out += "\n</think>\n\n";
                out += trimLeadingNewlines(assistant.content);
            } else {
                out += assistant.content;
            }
            out += "<|im_end|>\n";
        } else if (message.role == "tool") {
            if (i == 0 || messages[i - 1].role != "tool") out += "<|im_start|>user";
            out += "\n<tool_response>\n";
            out += message.content;
            out += "\n</tool_response>";
            if (last || messages[i + 1].role != "tool") out += "<|im_end|>\n";
        }
    }

    if (options.addGenerationPrompt) {
        out += "<|im_start|>assistant\n";
        if (m_emptyThinkWhenDisabled && options.enableThinking == false) out += "<think>\n\n</think>\n\n";
    }
    return out;
}

}  // namespace quillora
