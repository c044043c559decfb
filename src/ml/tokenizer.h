#pragma once

#include "ml/chat_template.h"
#include "ml/tokenizer_bpe.h"
#include "ml/tokenizer_error.h"
#include "ml/tokenizer_files.h"

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillora {

// The byte-level BPE tokenizer of the Qwen models, loaded from a model folder, with its added
// tokens and chat template. Copies share one immutable state and are safe to use from any thread.
class Tokenizer {
public:
    [[nodiscard]] static std::expected<Tokenizer, TokenizerError> load(const std::filesystem::path& folder);

    // Added tokens written literally in the text become their own ids. With special tokens, a
    // folder that asks for it gets its beginning-of-sequence token in front.
    [[nodiscard]] std::vector<TokenId> encode(std::string_view text, bool addSpecialTokens = true) const;
    // Text alone: added tokens written in it stay ordinary text (for text from outside that must
    // not reach the model as control tokens), and nothing is put in front.
    [[nodiscard]] std::vector<TokenId> encodeOrdinary(std::string_view text) const;

    // Broken UTF-8 (a token holding part of a character) becomes U+FFFD. Skipping special
    // tokens drops only those marked special; other added tokens stay as their text.
    [[nodiscard]] std::string decode(std::span<const TokenId> ids, bool skipSpecialTokens = false) const;

    // Tokens as the vocabulary writes them (byte-level pieces, "Ġworld") or an added token's text.
    [[nodiscard]] std::optional<TokenId> tokenToId(std::string_view token) const;
    [[nodiscard]] std::optional<std::string> idToToken(TokenId id) const;
    [[nodiscard]] bool isSpecial(TokenId id) const;

    [[nodiscard]] std::optional<std::string> bosToken() const;
    [[nodiscard]] std::optional<std::string> eosToken() const;
    [[nodiscard]] std::optional<std::string> unkToken() const;
    [[nodiscard]] std::optional<TokenId> bosTokenId() const;
    [[nodiscard]] std::optional<TokenId> eosTokenId() const;
    [[nodiscard]] std::optional<TokenId> unkTokenId() const;

    [[nodiscard]] std::expected<std::string, TokenizerError> renderChat(std::span<const ChatMessage> messages,
                                                                        const ChatOptions& options = {}) const;
    // The rendered chat as ids, its special tokens recognised.
    [[nodiscard]] std::expected<std::vector<TokenId>, TokenizerError> applyChatTemplate(
        std::span<const ChatMessage> messages, const ChatOptions& options = {}) const;

private:
    struct State;
    explicit Tokenizer(std::shared_ptr<const State> state) : m_state(std::move(state)) {}

    void encodeOrdinaryText(std::string_view text, std::vector<TokenId>& ids) const;

    std::shared_ptr<const State> m_state;
};

}  // namespace quillora
