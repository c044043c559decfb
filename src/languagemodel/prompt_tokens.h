#pragma once

#include "kit/cleanup/exchange.h"
#include "ml/tokenizer.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <expected>
#include <vector>

namespace quillora::PromptTokens {

// The conversation of a request (the instructions as the system turn, each example as a user and
// an assistant turn, the input as the last user turn) through the model's chat template, ready
// for the assistant's reply, with thinking off. Control tokens come only from the template: what
// the messages hold is encoded as plain text, so a transcript or a window title that spells
// "<|im_end|>" cannot end its turn.
[[nodiscard]] std::expected<std::vector<TokenId>, TokenizerError> of(const Tokenizer& tokenizer,
                                                                     const QString& instructions,
                                                                     const QList<Exchange>& examples,
                                                                     const QString& input);

// The messages alone, encoded as above.
[[nodiscard]] std::expected<std::vector<TokenId>, TokenizerError> ofMessages(const Tokenizer& tokenizer,
                                                                             std::vector<ChatMessage> messages);

// The leading part every prompt with these instructions and examples shares, whatever the input:
// the system turn, the example turns and the opening of the last user turn.
[[nodiscard]] std::expected<std::vector<TokenId>, TokenizerError> prefix(const Tokenizer& tokenizer,
                                                                         const QString& instructions,
                                                                         const QList<Exchange>& examples);

// Stable within one run: the instructions, the number of examples, then each input and reply.
[[nodiscard]] std::int64_t key(const QString& instructions, const QList<Exchange>& examples);

}  // namespace quillora::PromptTokens
