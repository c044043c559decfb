#pragma once

#include <string_view>

namespace quillora {

enum class TokenizerError {
    missingFiles,             // neither tokenizer.json nor vocab.json with merges.txt
    unreadableFiles,          // present, but not valid JSON of the expected shape
    unsupportedTokenizer,     // a model, normaliser or pre-tokenizer other than byte-level BPE
    missingChatTemplate,      // the folder has no chat template
    unsupportedChatTemplate,  // a template other than the ChatML one of the Qwen models
};

// The sentence shown to the user.
[[nodiscard]] std::string_view errorMessage(TokenizerError error);

}  // namespace quillora
